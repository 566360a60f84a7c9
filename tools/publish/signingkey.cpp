#include "publish/signingkey.h"
#include "publish/publishtext.h"

#include "common/failure.h"
#include "publish/publisherror.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenholt::publish {

namespace {

constexpr int coordinateLength = 32;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct EcdsaSigFree {
    void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, EcdsaSigFree>;

// Wipes a buffer that held key material when it goes.
class WipedBytes {
public:
    QByteArray bytes;
    ~WipedBytes()
    {
        if (!bytes.isEmpty())
            OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    }
};

// An encrypted key file would otherwise make the library ask for a passphrase on the terminal.
int refusePassphrase(char*, int, int, void*)
{
    return -1;
}

QByteArray unsignedBytes(const BIGNUM* value)
{
    QByteArray out(coordinateLength, '\0');
    if (BN_bn2binpad(value, reinterpret_cast<unsigned char*>(out.data()), coordinateLength) != coordinateLength)
        throw std::runtime_error("a P-256 value does not fit in 32 bytes");
    return out;
}

bool isP256(EVP_PKEY* key)
{
    if (EVP_PKEY_is_a(key, "EC") != 1)
        return false;
    char group[64] = {};
    size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1)
        return false;
    const std::string name(group, length);
    return name == "prime256v1" || name == "P-256";
}

} // namespace

void SigningKey::Free::operator()(EVP_PKEY* key) const
{
    EVP_PKEY_free(key);
}

SigningKey::SigningKey(EVP_PKEY* key)
    : m_key(key)
{
}

SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;
SigningKey::~SigningKey() = default;

SigningKey SigningKey::generate()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) {
        ERR_clear_error();
        throw std::runtime_error("the cryptography library could not make a P-256 key");
    }
    return SigningKey(key);
}

SigningKey SigningKey::load(const QString& path)
{
    WipedBytes pem;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw FileSystemError("cannot read the key file " + text(path) + ": " + text(file.errorString()));
        pem.bytes = file.readAll();
    }
    BioPtr bio(BIO_new_mem_buf(pem.bytes.constData(), int(pem.bytes.size())));
    if (!bio)
        throw std::runtime_error("out of memory");
    EVP_PKEY* read = PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr);
    ERR_clear_error();
    if (!read)
        throw PublishError("the key file " + text(path) +
                           " holds no unencrypted PEM private key (PKCS#8 \"PRIVATE KEY\" or SEC1 \"EC PRIVATE KEY\")");
    SigningKey key(read);
    if (!isP256(read))
        throw PublishError("the key in " + text(path) + " is not an ECDSA P-256 key");
    return key;
}

void SigningKey::writeNew(const QString& path) const
{
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL: never replace a key, and never write through a link someone left at that name.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST)
            throw PublishError(text(path) + " already exists; a key file is never overwritten");
        throw FileSystemError("cannot create " + text(path) + ": " + std::strerror(error));
    }
    bool written = false;
    {
        // The umask can only take permissions away; this makes the mode exactly owner read and write.
        BioPtr out(BIO_new_fd(fd, BIO_NOCLOSE));
        written = ::fchmod(fd, 0600) == 0 && out &&
                  PEM_write_bio_PrivateKey(out.get(), m_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                  BIO_flush(out.get()) == 1;
    }
    ERR_clear_error();
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (!written) {
        // The file is ours (O_EXCL); leave no half-written key behind.
        ::unlink(native.constData());
        throw FileSystemError("cannot write the key file " + text(path));
    }
}

QString SigningKey::publicKeyText() const
{
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    const bool gotX = EVP_PKEY_get_bn_param(m_key.get(), OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1;
    BnPtr ownedX(x);
    const bool gotY = EVP_PKEY_get_bn_param(m_key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1;
    BnPtr ownedY(y);
    if (!gotX || !gotY) {
        ERR_clear_error();
        throw std::runtime_error("the public point of the key is not available");
    }
    return QString::fromLatin1((unsignedBytes(x) + unsignedBytes(y)).toBase64());
}

QString SigningKey::sign(const QByteArray& data) const
{
    MdCtxPtr ctx(EVP_MD_CTX_new());
    size_t length = 0;
    const auto* message = reinterpret_cast<const unsigned char*>(data.constData());
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, m_key.get(), nullptr) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, message, size_t(data.size())) != 1) {
        ERR_clear_error();
        throw std::runtime_error("signing failed");
    }
    QByteArray der(qsizetype(length), '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &length, message,
                       size_t(data.size())) != 1) {
        ERR_clear_error();
        throw std::runtime_error("signing failed");
    }
    const auto* at = reinterpret_cast<const unsigned char*>(der.constData());
    EcdsaSigPtr signature(d2i_ECDSA_SIG(nullptr, &at, long(length)));
    if (!signature) {
        ERR_clear_error();
        throw std::runtime_error("the library's signature could not be read");
    }
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(signature.get(), &r, &s);
    return QString::fromLatin1((unsignedBytes(r) + unsignedBytes(s)).toBase64());
}

} // namespace quenholt::publish
