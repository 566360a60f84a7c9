#pragma once

// The two files an encoding is applied between: the old file mapped read-only (a patch refers to any
// of it, and it is never copied), and the new file writable at the size the manifest declares, so that
// a decoder writes straight into it and finds its own earlier output there. A new file past 32 MiB is a
// mapping of the file, whose room is reserved on the disk before anything is written (a full disk is a
// NoSpaceError up front, never a fault on a page written later); a smaller one is memory of its own,
// written to the file when kept (a full disk is a NoSpaceError then).

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>

namespace quenholt {

class Sha256;

// The old file, mapped read-only; nothing is mapped for an empty file. Fails with FileSystemError.
class MappedOld {
public:
    explicit MappedOld(const QString& path);
    ~MappedOld();
    MappedOld(const MappedOld&) = delete;
    MappedOld& operator=(const MappedOld&) = delete;

    QByteArrayView bytes() const { return QByteArrayView(static_cast<const char*>(m_map), m_size); }
    std::int64_t size() const { return m_size; }
    // Lets go of the pages of the mapping this process holds: they stay in the page cache, and a later
    // read maps them again. The bytes do not change.
    void releasePages() const;

private:
    void* m_map = nullptr;
    qsizetype m_size = 0;
};

// The old file at `source`, mapped. When it cannot be, `target` (what an earlier attempt may have left)
// is removed before the failure passes on, as every other failure of a decoder removes it.
MappedOld mapOldFile(const QString& source, const QString& target);

// The new file of `size` bytes at `path` (created or replaced), mapped writable (up to 32 MiB: made in
// memory and written when kept). A decoder writes it front to back into data() and says with
// produced() how far it is done; those bytes are hashed soon after (every 64 KiB), while they are
// still in the processor's cache, and the disk is asked to start writing them. Unless keep() kept it,
// the file is removed when this goes. Fails with NoSpaceError when the disk has no room for the file,
// else FileSystemError.
// The file is not flushed to the disk here: an install flushes everything it wrote at once before its
// index vouches for it, as for the files it downloads whole.
//
// A large file's pages are not all held at once: as the disk is asked to write each piece, the pages
// of the output before the latest piece, and those of the old file given to releasing(), are let go
// (they stay in the page cache, where a later read finds them), so that what the process holds stays
// about two pieces of each file, whatever their sizes.
class MappedTarget {
public:
    MappedTarget(const QString& path, std::int64_t size);
    ~MappedTarget();
    MappedTarget(const MappedTarget&) = delete;
    MappedTarget& operator=(const MappedTarget&) = delete;

    // The whole file's bytes (size() of them; a valid pointer even for an empty file).
    char* data() { return m_data; }
    std::int64_t size() const { return m_size; }
    // The first `end` bytes are final (`end` only grows).
    void produced(std::int64_t end);
    std::int64_t producedSoFar() const { return m_produced; }
    // The old file whose pages are let go with the output's.
    void releasing(const MappedOld& old) { m_old = &old; }

    // True when the whole file was produced and its SHA-256 is `sha256` (lower-case hexadecimal): the
    // file is then written and kept. False otherwise (the file goes with this object).
    bool keep(const QString& sha256);

private:
    void release() noexcept;
    void hashProduced();

    QString m_path;
    int m_fd = -1;
    std::int64_t m_size = 0;
    char* m_data = nullptr;
    void* m_map = nullptr;
    std::int64_t m_produced = 0;
    std::int64_t m_hashed = 0;        // the bytes before this are hashed
    std::int64_t m_writing = 0;       // where the bytes begin whose writing the disk was not yet asked to start
    std::unique_ptr<char[]> m_buffer; // the bytes of a small file made in memory
    void* m_anonymous = nullptr;      // or of a larger one: memory of its own, in huge pages where it can be
    std::int64_t m_released = 0;      // the output before this holds no pages of the process
    const MappedOld* m_old = nullptr;
    std::unique_ptr<Sha256> m_sha256;
    bool m_kept = false;
};

// The old file at `source` and the new one of `size` bytes at `target` mapped (the old file's pages let
// go of with the new one's), `decode(old, result)` run on them, and the result kept when its SHA-256
// is `sha256`: what each patch decoder does around its own decoding.
template <typename Decode>
bool decodeBetween(const QString& source, const QString& target, std::int64_t size, const QString& sha256,
                   Decode&& decode)
{
    const MappedOld old = mapOldFile(source, target);
    MappedTarget result(target, size);
    result.releasing(old);
    decode(old, result);
    return result.keep(sha256);
}

} // namespace quenholt
