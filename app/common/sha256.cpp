/*
 * Computes SHA-256 digests with an OpenSSL context that lives as long as its Sha256 object. Bytes
 * go in through any number of update calls and one finish call yields the digest; the static
 * helpers run that sequence for a buffer or a file.
 */
#include "common/sha256.h"

#include "common/failure.h"

#include <QFile>

#include <openssl/evp.h>

#include <stdexcept>

namespace quenholt {

struct Sha256::Context {
    EVP_MD_CTX* ctx = nullptr;
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256()
    : m_context(std::make_unique<Context>())
{
    // If this constructor throws, ~Sha256 does not run, but the already built m_context still
    // frees the context.
    m_context->ctx = EVP_MD_CTX_new();
    if (!m_context->ctx || EVP_DigestInit_ex(m_context->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::update(QByteArrayView bytes)
{
    if (!bytes.isEmpty() && EVP_DigestUpdate(m_context->ctx, bytes.data(), size_t(bytes.size())) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

QByteArray Sha256::finish()
{
    // Sized for OpenSSL's largest digest, then cut to the length it reports, 32 bytes here.
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context->ctx, reinterpret_cast<unsigned char*>(digest.data()), &length) != 1)
        throw std::runtime_error("SHA-256 final failed");
    digest.resize(int(length));
    return digest;
}

QByteArray Sha256::of(QByteArrayView bytes)
{
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

QString Sha256::hexOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    Sha256 hash;
    constexpr qint64 blockSize = 1 << 20;
    QByteArray block(blockSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(block.data(), blockSize);
        // A read error must not pass for the end of the file, or the digest of a partial file
        // would be returned.
        if (n < 0)
            throw FileSystemError("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
        if (n == 0)
            break;
        hash.update(QByteArrayView(block.constData(), n));
    }
    return toHex(hash.finish());
}

} // namespace quenholt
