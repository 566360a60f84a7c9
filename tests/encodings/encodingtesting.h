#pragma once

// Shared by the encoding tests: every kind, applied from real files the way the installer
// applies them (the encoding coming through a spool as a download does), and the files they are
// tried on.

#include "common/failure.h"
#include "common/sha256.h"
#include "installer/deltaspool.h"
#include "installer/encodings.h"
#include "publish/encoders.h"
#include "support/testfiles.h"

#include <QFile>
#include <QMetaType>
#include <QRandomGenerator>
#include <QString>

namespace quenholt::test {

using Kind = PatchEncoding::Kind;

inline const char* nameOf(Kind kind)
{
    switch (kind) {
    case Kind::zstd:
        return "zstd";
    case Kind::zstdPatch:
        return "zstd-patch";
    case Kind::saDiff:
        return "sadiff";
    case Kind::lzmaPatch:
        return "lzma-patch";
    }
    return "?";
}

// The encoding of `data` from `old` as the publisher makes it (at a fast level: what is tested is
// the format, not the level).
inline QByteArray encode(Kind kind, const QByteArray& old, const QByteArray& data, int level = 3)
{
    switch (kind) {
    case Kind::zstd:
        return publish::zstdCompress(data, level);
    case Kind::zstdPatch:
        return publish::zstdPatch(old, data, level);
    case Kind::saDiff:
        return publish::saDiff(old, data, level);
    case Kind::lzmaPatch:
        return publish::lzmaPatch(old, data, 3, 0, 0, level <= 3 ? 16 : 273);
    }
    return {};
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// How applying an encoding went: "kept", "refused" (the result's hash was not the one wanted), or
// the failure's kind and text.
inline QString applied(Kind kind, const QString& source, const QByteArray& encoding, qint64 size, const QString& sha256,
                       const QString& target, const QString& spoolFolder)
{
    try {
        DeltaSpool spool(spoolFolder);
        spool.append(encoding);
        DeltaSpool::Reader input(spool);
        const bool kept = applyEncoding(kind, source, input, size, sha256, target);
        return kept ? QStringLiteral("kept") : QStringLiteral("refused");
    } catch (const NoSpaceError& failure) {
        return QStringLiteral("NoSpaceError: ") + QString::fromUtf8(failure.what());
    } catch (const FileSystemError& failure) {
        return QStringLiteral("FileSystemError: ") + QString::fromUtf8(failure.what());
    } catch (const FormatError& failure) {
        return QStringLiteral("FormatError: ") + QString::fromUtf8(failure.what());
    }
}

inline QString hexOf(const QByteArray& bytes)
{
    return toHex(Sha256::of(bytes));
}

// `bytes` with a few bytes changed every `every` bytes, as machine code looks after its addresses
// moved: the bsdiff kind's home ground.
inline QByteArray withScatteredChanges(QByteArray bytes, qsizetype every, quint32 seed)
{
    QRandomGenerator random(seed);
    for (qsizetype at = random.bounded(int(every)); at + 4 <= bytes.size(); at += every)
        bytes[at] = char(bytes[at] + 1 + random.bounded(3));
    return bytes;
}

} // namespace quenholt::test

Q_DECLARE_METATYPE(quenholt::test::Kind)
