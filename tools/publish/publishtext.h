#pragma once

// Small helpers shared by the publisher's commands: texts for messages, and reading files and paths.

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace quenholt::publish {

inline std::string text(const QString& value)
{
    return value.toStdString();
}

// A value for a message, quoted and with control characters escaped.
std::string quoted(const QString& value);

// The file's bytes; nothing when there is no file. Fails with FileSystemError when it can't be read.
std::optional<QByteArray> readIfPresent(const QString& path);

// Where `path` is, with every link of the part that exists resolved: folders are compared this way,
// so that one inside another is caught however it is named.
QString resolvedPath(const QString& path);

// The names in a folder (not "." and ".."), in the order the system lists them. Fails with
// FileSystemError when the folder can't be read.
std::vector<QByteArray> folderEntries(const QByteArray& folder);

// Whether the resolved `path` is `folder` or lies inside it.
bool isSameOrInside(const QString& path, const QString& folder);

} // namespace quenholt::publish
