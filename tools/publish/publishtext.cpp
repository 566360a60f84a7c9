/*
 * Supplies the publish commands with message texts, file contents and path comparisons. Paths are
 * compared as plain text, so callers pass both through resolvedPath before isSameOrInside. Reading
 * failures are thrown as FileSystemError with the system's reason, and no state is kept between
 * calls.
 */
#include "publish/publishtext.h"

#include "common/failure.h"
#include "common/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>

namespace quenholt::publish {

std::string quoted(const QString& value)
{
    return toJsonBytes(Json(value.toStdString())).toStdString();
}

std::optional<QByteArray> readIfPresent(const QString& path)
{
    QFile file(path);
    // Checked before opening, so that an absent file gives nothing while an unreadable one throws.
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError("cannot read " + text(path) + ": " + text(file.errorString()));
    return file.readAll();
}

QString resolvedPath(const QString& path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    // With /data/link pointing to /srv and nothing below it, /data/link/new/v1 leaves "new", "v1"
    // in missing and becomes /srv/new/v1.
    while (!QFileInfo::exists(existing) && existing != QStringLiteral("/")) {
        missing.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    for (const QString& part : missing)
        resolved += u'/' + part;
    return QDir::cleanPath(resolved);
}

std::vector<QByteArray> folderEntries(const QByteArray& folder)
{
    struct DirClose {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    std::unique_ptr<DIR, DirClose> dir(::opendir(folder.constData()));
    if (!dir)
        throw FileSystemError("cannot read the folder " + folder.toStdString() + ": " + std::strerror(errno));
    std::vector<QByteArray> names;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                throw FileSystemError("cannot read the folder " + folder.toStdString() + ": " + std::strerror(errno));
            return names;
        }
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
}

bool isSameOrInside(const QString& path, const QString& folder)
{
    // The added slash keeps /a/bc from counting as inside /a/b; "/" already ends in one.
    return path == folder || path.startsWith(folder == QStringLiteral("/") ? folder : folder + u'/');
}

} // namespace quenholt::publish
