#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace quenholt {

// SHA-256 through OpenSSL (it uses the CPU's SHA instructions where there are some).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(QByteArrayView bytes);
    // The 32-byte digest; the object can't be updated afterwards.
    QByteArray finish();

    static QByteArray of(QByteArrayView bytes);
    // Lower-case hexadecimal digest of a file's contents, read in large blocks.
    // Fails with FileSystemError when the file can't be read.
    static QString hexOfFile(const QString& path);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

inline QString toHex(const QByteArray& digest)
{
    return QString::fromLatin1(digest.toHex());
}

} // namespace quenholt
