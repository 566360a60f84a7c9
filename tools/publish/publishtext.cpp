#include "publish/publishtext.h"

#include "common/failure.h"
#include "common/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace quenholt::publish {

std::string quoted(const QString& value)
{
    return toJsonBytes(Json(value.toStdString())).toStdString();
}

std::optional<QByteArray> readIfPresent(const QString& path)
{
    QFile file(path);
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
    while (!QFileInfo::exists(existing) && existing != QStringLiteral("/")) {
        missing.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    for (const QString& part : missing)
        resolved += u'/' + part;
    return QDir::cleanPath(resolved);
}

bool isSameOrInside(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder == QStringLiteral("/") ? folder : folder + u'/');
}

} // namespace quenholt::publish
