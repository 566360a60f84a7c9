#pragma once

// Shared by the fuzz targets of the encoding decoders: a scratch folder for the old and the new file
// (in memory where the system has a tmpfs for it), and the decoder run the way the installer runs it.

#include "fuzzing.h"

#include "common/failure.h"
#include "common/sha256.h"
#include "installer/encodings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <zstd.h>

namespace quenholt::fuzz {

class Scratch {
public:
    Scratch()
        : m_dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/fuzz-encoding-XXXXXX")
                                                          : QDir::tempPath() + QStringLiteral("/fuzz-encoding-XXXXXX"))
    {
        if (!m_dir.isValid())
            __builtin_trap();
    }
    QString old() const { return m_dir.filePath(QStringLiteral("old")); }
    QString target() const { return m_dir.filePath(QStringLiteral("new")); }

    void writeOld(QByteArrayView bytes) const
    {
        QFile file(old());
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), bytes.size()) != bytes.size())
            __builtin_trap();
    }

    // How a decoder run went: it kept the new file (which is then `size` bytes and hashes to
    // `sha256`: `made`), refused its result (its hash was another), or failed on the encoding. The
    // target is gone after the last two; any other failure passes through and ends the run.
    struct Outcome {
        enum { kept, refused, failed } what;
        QByteArray made;
    };

    Outcome decode(const std::function<bool(Delta::Input&, const QString&)>& decoder, QByteArrayView encoding,
                   qint64 size, const QString& sha256) const
    {
        Delta::BytesInput input(encoding);
        Outcome outcome{Outcome::failed, {}};
        try {
            outcome.what = decoder(input, target()) ? Outcome::kept : Outcome::refused;
        } catch (const FormatError&) {
        }
        if (outcome.what != Outcome::kept) {
            if (QFile::exists(target()))
                __builtin_trap(); // a failure leaves no file
            return outcome;
        }
        QFile file(target());
        if (!file.open(QIODevice::ReadOnly))
            __builtin_trap();
        outcome.made = file.readAll();
        file.close();
        QFile::remove(target());
        if (outcome.made.size() != size || toHex(Sha256::of(outcome.made)) != sha256)
            __builtin_trap();
        return outcome;
    }

private:
    QTemporaryDir m_dir;
};

// A number of `count` bytes, little-endian, from the front of `input` (taken off it).
inline std::uint64_t takeNumber(QByteArrayView& input, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count && !input.isEmpty(); ++i) {
        value |= std::uint64_t(static_cast<unsigned char>(input.front())) << (8 * i);
        input = input.sliced(1);
    }
    return value;
}

// Checks one of our zstd decoders against zstd's own answer for the same frame: `made`, what zstd's
// one-shot decoder returned into `reference` (of fileSize + 1 bytes). The hash asked for is that of
// zstd's result, or of nothing when zstd failed. So where zstd read the frame, ours keeps just that or
// fails on the frame (its window, or bytes after it); where zstd did not, ours never keeps a file.
// (zstd's streaming decoder, which ours is, takes a compressed block of no bytes as an empty block
// where its one-shot decoder calls it damaged: such a frame is decoded, and refused by its hash.)
inline void expectZstdsAnswer(const Scratch& scratch, QByteArrayView frame, qint64 fileSize, QByteArray reference,
                              std::size_t made,
                              const std::function<bool(Delta::Input&, qint64, const QString&, const QString&)>& decoder)
{
    const bool referenceOk = !ZSTD_isError(made) && qint64(made) == fileSize;
    reference.truncate(fileSize);
    const QString sha256 = toHex(Sha256::of(referenceOk ? reference : QByteArray("not this")));
    const auto outcome = scratch.decode(
        [&](Delta::Input& input, const QString& target) { return decoder(input, fileSize, sha256, target); }, frame,
        fileSize, sha256);
    using Outcome = Scratch::Outcome;
    if ((referenceOk && outcome.what == Outcome::refused) ||
        (outcome.what == Outcome::kept && (!referenceOk || outcome.made != reference)))
        __builtin_trap();
}

inline QByteArrayView takeBytes(QByteArrayView& input, qsizetype count)
{
    const QByteArrayView taken = input.first(std::min(count, input.size()));
    input = input.sliced(taken.size());
    return taken;
}

} // namespace quenholt::fuzz
