/*
 * Makes P-256 keys with OpenSSL and brings the public point and each signature into one form: two
 * 32-byte numbers joined, then Base64, so 64 bytes become 88 characters. The constructor stores a
 * key or throws, so publicKey() and sign() use it without checking. Both go through padded(),
 * which keeps the second number at byte 32.
 */
#include "testkey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace quenholt::test {

struct TestKey::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

QByteArray padded(const BIGNUM* number)
{
    // A number of 31 bytes or fewer gets leading zeros; one that needs more than 32 makes the call
    // return -1.
    QByteArray bytes(32, Qt::Uninitialized);
    if (BN_bn2binpad(number, reinterpret_cast<unsigned char*>(bytes.data()), 32) != 32)
        throw std::runtime_error("a number does not fit in 32 bytes");
    return bytes;
}

} // namespace

TestKey::TestKey()
    : m_key(std::make_unique<Key>())
{
    m_key->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!m_key->pkey)
        throw std::runtime_error("cannot make a P-256 key");
}

TestKey::~TestKey() = default;

QString TestKey::publicKey() const
{
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    const bool ok = EVP_PKEY_get_bn_param(m_key->pkey, OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1 &&
                    EVP_PKEY_get_bn_param(m_key->pkey, OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1;
    QByteArray raw;
    if (ok)
        raw = padded(x) + padded(y);
    // BN_free accepts null, so a failed read needs no case of its own.
    BN_free(x);
    BN_free(y);
    if (!ok)
        throw std::runtime_error("cannot read the public key");
    return QString::fromLatin1(raw.toBase64());
}

QString TestKey::sign(const QByteArray& data) const
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::size_t length = 0;
    QByteArray der;
    // Without a buffer, EVP_DigestSign only reports the greatest length a signature can have.
    bool ok = context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, m_key->pkey) == 1 &&
              EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(data.constData()),
                             std::size_t(data.size())) == 1;
    if (ok) {
        der.resize(qsizetype(length));
        ok = EVP_DigestSign(context, reinterpret_cast<unsigned char*>(der.data()), &length,
                            reinterpret_cast<const unsigned char*>(data.constData()), std::size_t(data.size())) == 1;
        // DER lengths vary; this cuts the buffer to what was written.
        der.resize(qsizetype(length));
    }
    EVP_MD_CTX_free(context);
    if (!ok)
        throw std::runtime_error("cannot sign");

    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    // Decoding moves the cursor forward.
    ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, long(der.size()));
    if (!signature)
        throw std::runtime_error("cannot read the signature");
    // r and s belong to the signature, so they are copied before it is freed.
    const QByteArray raw = padded(ECDSA_SIG_get0_r(signature)) + padded(ECDSA_SIG_get0_s(signature));
    ECDSA_SIG_free(signature);
    return QString::fromLatin1(raw.toBase64());
}

} // namespace quenholt::test
