#pragma once

// The certificate authorities the launcher trusts beside the system's store: those the environment
// names the way OpenSSL's own programs read it, SSL_CERT_FILE (a PEM file of certificates) and
// SSL_CERT_DIR (folders, separated by ":", of certificates named by their subject hash, as
// `openssl rehash` names them). So a studio's or a company's own authority is trusted without being
// added to the system's store. Debian's libcurl and Qt read neither by themselves: libcurl has its
// paths built in, and Qt loads the system's folders.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace quenholt {

struct TrustedAuthorities {
    QString file;        // SSL_CERT_FILE; empty when unset
    QStringList folders; // SSL_CERT_DIR's folders, in order
    bool isEmpty() const { return file.isEmpty() && folders.isEmpty(); }
    bool operator==(const TrustedAuthorities&) const = default;
};

TrustedAuthorities
trustedAuthorities(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// Makes Qt's TLS connections opened from now on trust the system's authorities and those that
// trustedAuthorities() names; when it names none, Qt's own default stands. makeHttpClient calls it,
// so it has run before the launcher's first request (and before the screen fetches a picture
// through Qt's own client). Cheap when nothing changed since the last call.
void trustAuthoritiesOfEnvironment();

} // namespace quenholt
