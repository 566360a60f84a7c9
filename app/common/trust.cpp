#include "common/trust.h"

#include <QDirIterator>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <mutex>
#include <optional>

namespace quenholt {

TrustedAuthorities trustedAuthorities(const QProcessEnvironment& environment)
{
    TrustedAuthorities trusted;
    trusted.file = environment.value(QStringLiteral("SSL_CERT_FILE"));
    trusted.folders = environment.value(QStringLiteral("SSL_CERT_DIR")).split(u':', Qt::SkipEmptyParts);
    return trusted;
}

namespace {

QList<QSslCertificate> certificatesIn(const TrustedAuthorities& trusted)
{
    QList<QSslCertificate> certificates;
    if (!trusted.file.isEmpty())
        certificates += QSslCertificate::fromPath(trusted.file, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    for (const QString& folder : trusted.folders) {
        // Each file by its own name: a folder's name is never read as a pattern. Files that hold no
        // certificate (revocation lists beside them) give none.
        QDirIterator files(folder, QDir::Files);
        while (files.hasNext())
            certificates +=
                QSslCertificate::fromPath(files.next(), QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    }
    return certificates;
}

} // namespace

void trustAuthoritiesOfEnvironment()
{
    static std::mutex mutex;
    static TrustedAuthorities applied;
    static std::optional<QSslConfiguration> original; // Qt's default before the first change
    const TrustedAuthorities wanted = trustedAuthorities();
    std::lock_guard lock(mutex);
    if (wanted == applied)
        return;
    if (!original)
        original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration configuration = *original;
    if (!wanted.isEmpty()) {
        // A list set by hand replaces Qt's loading of the system's folders: they go in the list too
        // (read once: that takes a tenth of a second).
        static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        configuration.setCaCertificates(system + certificatesIn(wanted));
    }
    QSslConfiguration::setDefaultConfiguration(configuration);
    applied = wanted;
}

} // namespace quenholt
