#pragma once

// Files and deltas put into the test release root by their SHA-256, and deltas written by hand in
// the launcher's delta format.

#include "releasefixture.h"

#include "installer/delta.h"

#include <QtEndian>

namespace quenholt::test {

inline QString sha256Of(const QByteArray& bytes)
{
    return toHex(Sha256::of(bytes));
}

// A file of the release, its content stored as a blob.
inline PatchFile putFile(ReleaseFixture& f, const QString& path, const QByteArray& bytes, bool executable = false)
{
    const QString hash = sha256Of(bytes);
    f.putReleaseFile(QStringLiteral("blobs/") + hash, bytes);
    return PatchFile{path, bytes.size(), hash, std::nullopt, executable};
}

// A manifest of this system's release `version` listing `files`; the first one is the executable.
inline Manifest manifestFor(const QString& version, std::vector<PatchFile> files)
{
    Manifest manifest;
    manifest.version = version;
    manifest.platform = QString::fromLatin1(systemName);
    manifest.executable = files.empty() ? QStringLiteral("x") : files.front().path;
    manifest.files = std::move(files);
    return manifest;
}

// A delta from `from` stored as a blob.
inline PatchDelta putDelta(ReleaseFixture& f, const QByteArray& from, const QByteArray& delta)
{
    const QString hash = sha256Of(delta);
    f.putReleaseFile(QStringLiteral("blobs/") + hash, delta);
    return PatchDelta{sha256Of(from), hash, delta.size()};
}

inline QByteArray deltaHeader(quint32 blockSize, qint64 fileSize)
{
    QByteArray header(Delta::magic, 4);
    char field[8];
    qToLittleEndian<quint32>(blockSize, field);
    header.append(field, 4);
    qToLittleEndian<qint64>(fileSize, field);
    header.append(field, 8);
    return header;
}

inline QByteArray copyCommand(quint32 block)
{
    char head[5] = {char(Delta::copyCommand)};
    qToLittleEndian<quint32>(block, head + 1);
    return QByteArray(head, 5);
}

inline QByteArray literalCommand(const QByteArray& bytes)
{
    char head[5] = {char(Delta::literalCommand)};
    qToLittleEndian<quint32>(quint32(bytes.size()), head + 1);
    return QByteArray(head, 5) + bytes;
}

// The inflated commands as the zlib stream a delta file is (qCompress puts a 4-byte length first).
inline QByteArray zlibOf(const QByteArray& inflated)
{
    return qCompress(inflated, 9).mid(4);
}

// A delta that copies the whole of an old file of `oldSize` bytes in one block, then adds `tail`.
inline QByteArray appendingDelta(qint64 oldSize, const QByteArray& tail)
{
    return zlibOf(deltaHeader(quint32(oldSize), oldSize + tail.size()) + copyCommand(0) + literalCommand(tail));
}

} // namespace quenholt::test
