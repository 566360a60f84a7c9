/*
 * Wraps blocking path operations so that a failure surfaces as an exception instead of a return
 * value; the functions share no state and can be called in any order.
 */
#include "installer/fileplaces.h"

#include "common/durablefile.h"
#include "common/failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

namespace quenholt {

void makeParentFolder(const QString& path)
{
    const QString parent = QFileInfo(path).path();
    // mkpath also succeeds when the folder already exists, so repeated calls for files in one
    // folder are fine.
    if (!QDir().mkpath(parent))
        throw FileSystemError("cannot create the folder " + parent.toStdString());
}

QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    QByteArray bytes = file.readAll();
    // readAll gives back whatever arrived before an error, so this check tells a truncated read
    // from a whole or empty file.
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    return bytes;
}

void renameOver(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throwFileError("cannot move " + from.toStdString() + " to", to, errno);
}

} // namespace quenholt
