/*
 * Turns the built-in address into the checked base address that the launcher's requests are
 * resolved against.
 */
#include "account/launcherconfig.h"

#include "buildconstants.h"
#include "common/failure.h"

namespace quenholt {

namespace {

bool isLocalMachine(const QString& host)
{
    // The IPv6 address stands without brackets because QUrl::host() leaves them out.
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1");
}

} // namespace

QString LauncherConfig::defaultAddress()
{
    return QString::fromUtf8(build::apiUrl);
}

LauncherConfig LauncherConfig::fromUrl(const QString& address)
{
    QString text = address;
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        throw FormatError("The address is not a valid URI: " + url.errorString().toStdString());
    const QString scheme = url.scheme();
    const bool secure =
        scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLocalMachine(url.host()));
    if (!secure)
        throw FormatError("The patch address must use https: " + address.toStdString());
    return LauncherConfig{url};
}

LauncherConfig LauncherConfig::load(const QString& configFile)
{
    Q_UNUSED(configFile);
    return fromUrl(defaultAddress());
}

} // namespace quenholt
