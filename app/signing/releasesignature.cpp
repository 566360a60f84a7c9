#include "signing/releasesignature.h"

#include "buildconstants.h"
#include "common/log.h"
#include "signing/log.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace quenholt {

namespace {

constexpr qsizetype rawLength = 64; // X||Y of a key, r||s of a signature
constexpr qsizetype halfLength = 32;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Strict base64 of the standard alphabet, white space around the text ignored; nothing when the text
// does not decode.
std::optional<QByteArray> decodeBase64(const QString& text)
{
    auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// The P-256 public key whose uncompressed point is 0x04 || `xy`; nothing when the point is not on the
// curve or the library refuses it otherwise.
PkeyPtr publicKeyOf(const QByteArray& xy)
{
    QByteArray point(1, '\x04');
    point += xy;
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), size_t(point.size())),
        OSSL_PARAM_construct_end(),
    };
    PkeyCtxPtr fromData(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!fromData || EVP_PKEY_fromdata_init(fromData.get()) != 1)
        return nullptr;
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_fromdata(fromData.get(), &made, EVP_PKEY_PUBLIC_KEY, params) != 1)
        return nullptr;
    PkeyPtr key(made);
    // Decoding the point already refuses one that is off the curve; the explicit check keeps that
    // independent of how the library builds the key.
    PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        return nullptr;
    return key;
}

// ECDSA P-256 verification of `der` over `data`; the library computes SHA-256 of `data` itself.
bool verifyWithOpenSsl(const QByteArray& data, const QByteArray& keyBytes, const QByteArray& der)
{
    PkeyPtr key = publicKeyOf(keyBytes);
    if (!key)
        return false;
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1)
        return false;
    // An empty QByteArray still gives a valid pointer, so empty data is checked like any other.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der.constData()), size_t(der.size()),
                            reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size())) == 1;
}

QByteArray derInteger(QByteArrayView unsignedBigEndian)
{
    qsizetype start = 0;
    while (start < unsignedBigEndian.size() - 1 && unsignedBigEndian[start] == '\0')
        ++start;
    QByteArray content = unsignedBigEndian.sliced(start).toByteArray();
    if (static_cast<unsigned char>(content.front()) >= 0x80)
        content.prepend('\0');
    QByteArray out;
    out.append('\x02');
    out.append(char(content.size()));
    out.append(content);
    return out;
}

} // namespace

QString ReleaseSignature::builtInKey()
{
    return QString::fromLatin1(build::releasePublicKey);
}

bool ReleaseSignature::verify(const QByteArray& data, const QString& signature, const QString& key)
{
    const auto keyBytes = decodeBase64(key);
    const auto signatureBytes = decodeBase64(signature);
    if (!keyBytes || !signatureBytes || keyBytes->size() != rawLength || signatureBytes->size() != rawLength)
        return false;
    bool valid = false;
    try {
        valid = verifyWithOpenSsl(data, *keyBytes, derOf(*signatureBytes));
    } catch (const std::exception& caught) {
        logCaught(signingLog, "checking a release signature", caught);
        valid = false;
    }
    // A refusal leaves reasons in this thread's error queue; nobody reads them, so they must not pile up.
    ERR_clear_error();
    return valid;
}

QByteArray ReleaseSignature::derOf(const QByteArray& signature)
{
    if (signature.size() != rawLength)
        throw std::invalid_argument("a raw signature has 64 bytes");
    const QByteArray r = derInteger(QByteArrayView(signature).first(halfLength));
    const QByteArray s = derInteger(QByteArrayView(signature).sliced(halfLength));
    // At most 2 * (2 + 33) = 70 content bytes, so every length fits the one-byte short form.
    QByteArray out;
    out.append('\x30');
    out.append(char(r.size() + s.size()));
    out.append(r);
    out.append(s);
    return out;
}

} // namespace quenholt
