#pragma once

// Small helpers of the installer's tests.

#include "patcheraccess.h"

#include "common/sha256.h"
#include "support/awaittask.h"
#include "support/patchprinting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace quenholt::test {

inline QCoro::Task<QString> yieldToken(QString token)
{
    co_return token;
}

// A token source that always yields `token`.
inline Patcher::TokenSource fixedToken(const QString& token)
{
    return [token] { return yieldToken(token); };
}

// Test documents are built as JSON values: Qt's moc reads raw string literals as code.
inline Json with(Json object, const std::string& key, Json value)
{
    object[key] = std::move(value);
    return object;
}

inline Json without(Json object, const std::string& key)
{
    object.erase(key);
    return object;
}

inline QByteArray text(const Json& value)
{
    return toJsonBytes(value);
}

inline QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// How a step ended, in short: "ok", the PatchFailure's text form, or the kind of ordinary failure.
template <typename T> std::string endingOf(const Outcome<T>& outcome)
{
    if (outcome.ok())
        return "ok";
    if (const auto patch = outcome.template errorAs<PatchException>())
        return toText(patch->failure);
    if (outcome.template errorAs<FormatError>())
        return "FormatError";
    if (outcome.template errorAs<MalformedAnswer>())
        return "MalformedAnswer";
    if (outcome.template errorAs<FileSystemError>())
        return "FileSystemError";
    return "unexpected: " + outcome.errorText();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

inline QString hexSha256(const QByteArray& bytes)
{
    return toHex(Sha256::of(bytes));
}

// Sets a file's modification time to `seconds` and `nanoseconds` after the epoch.
inline void setModified(const QString& path, std::int64_t seconds, long nanoseconds)
{
    const struct timespec times[2] = {{time_t(seconds), nanoseconds}, {time_t(seconds), nanoseconds}};
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0)
        throw std::runtime_error("cannot set the time of " + path.toStdString());
}

inline void setOwnerExecutable(const QString& path, bool executable)
{
    QFile::Permissions permissions = QFile::permissions(path);
    permissions.setFlag(QFile::ExeOwner, executable);
    permissions.setFlag(QFile::ExeUser, executable);
    if (!QFile::setPermissions(path, permissions))
        throw std::runtime_error("cannot change the permissions of " + path.toStdString());
}

// Pseudo-random bytes, the same for the same seed: content that compresses poorly, as game data does.
inline QByteArray noise(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

// `bytes` with `with` written over them from `at` on.
inline QByteArray edited(QByteArray bytes, int at, const QByteArray& with)
{
    bytes.replace(at, with.size(), with);
    return bytes;
}

// A manifest file entry for these contents.
inline PatchFile fileFor(const QString& path, const QByteArray& contents, bool executable = false)
{
    return PatchFile{path, contents.size(), hexSha256(contents), std::nullopt, executable};
}

} // namespace quenholt::test
