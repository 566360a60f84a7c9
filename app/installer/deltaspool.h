#pragma once

// A delta on its way from the release root to the applier. Its bytes go to a file without a name as
// they arrive, so that a delta as big as its file takes no memory and nothing is left behind however
// the launcher ends; they are hashed as they come.

#include "common/sha256.h"
#include "installer/delta.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>

namespace quenholt {

class DeltaSpool {
public:
    // A spool on the file system of `folder`, made there with the first bytes.
    explicit DeltaSpool(const QString& folder);
    ~DeltaSpool();
    DeltaSpool(const DeltaSpool&) = delete;
    DeltaSpool& operator=(const DeltaSpool&) = delete;

    // Forgets everything appended: a new attempt starts from byte 0.
    void clear();
    // Fails with FileSystemError (NoSpaceError when the disk is full).
    void append(QByteArrayView bytes);
    std::int64_t size() const { return m_size; }
    // The SHA-256 of everything appended, as lower-case hexadecimal; nothing may be appended after.
    QString sha256();

    // Everything appended, from the start, for the applier.
    class Reader : public Delta::Input {
    public:
        explicit Reader(const DeltaSpool& spool);
        QByteArrayView next(qsizetype most) override;

    private:
        const DeltaSpool& m_spool;
        std::int64_t m_offset = 0;
        std::unique_ptr<char[]> m_buffer;
        qsizetype m_capacity = 0;
    };

private:
    void open();

    QString m_folder;
    int m_fd = -1;
    std::int64_t m_size = 0;
    std::unique_ptr<Sha256> m_sha256;
};

} // namespace quenholt
