#pragma once

#include <QByteArray>
#include <QString>

#include <openssl/types.h>

#include <memory>

namespace quenholt::publish {

// The studio's release-signing private key: ECDSA over P-256. Its private half never leaves this
// object except into the key file written by writeNew().
class SigningKey {
public:
    // A new random key.
    static SigningKey generate();
    // Reads an unencrypted PEM private key: PKCS#8 ("PRIVATE KEY") or SEC1 ("EC PRIVATE KEY"). Fails
    // with PublishError when the file holds no such key or the key is not a P-256 key, with
    // FileSystemError when it can't be read.
    static SigningKey load(const QString& path);

    SigningKey(SigningKey&&) noexcept;
    SigningKey& operator=(SigningKey&&) noexcept;
    ~SigningKey();

    // Writes the private key as PKCS#8 PEM to a new file that only its owner may read or write
    // (mode 0600). Never replaces or follows anything already at `path`: an existing file fails
    // with PublishError.
    void writeNew(const QString& path) const;

    // The public half as the launcher is built with it: base64 of the raw 64-byte X||Y (88 characters).
    QString publicKeyText() const;

    // An ECDSA P-256 signature over SHA-256 of `data`, as base64 of the raw 64-byte r||s.
    QString sign(const QByteArray& data) const;

private:
    struct Free {
        void operator()(EVP_PKEY* key) const;
    };
    explicit SigningKey(EVP_PKEY* key);
    std::unique_ptr<EVP_PKEY, Free> m_key;
};

} // namespace quenholt::publish
