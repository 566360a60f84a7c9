#pragma once

#include <QByteArray>
#include <QString>

namespace quenholt {

// The check of a release's signature: ECDSA over P-256 with SHA-256 of the message. Signatures are
// base64 text of the raw 64-byte r||s; public keys base64 text of the raw 64-byte X||Y.
class ReleaseSignature {
public:
    // The release-signing public key built into this launcher.
    static QString builtInKey();

    // Whether `signature` is a valid signature of exactly `data` under `key`. Every problem (text that
    // is not base64, a wrong length, a key that is not on the curve, a mismatch) is a plain no.
    static bool verify(const QByteArray& data, const QString& signature, const QString& key = builtInKey());

    // The DER form SEQUENCE { INTEGER r, INTEGER s } of a raw 64-byte r||s signature.
    static QByteArray derOf(const QByteArray& signature);
};

} // namespace quenholt
