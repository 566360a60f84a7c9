#include "common/proxy.h"

#include <QHostAddress>
#include <QStringList>

#include <initializer_list>

namespace quenholt {

namespace {

// The ports a proxy URL without one means, as other programs on the same machine read the same
// variables.
constexpr int defaultProxyPort = 1080;
constexpr int defaultHttpsProxyPort = 443;

// The value of the first of `names` that is set to more than white space, trimmed.
QString firstSet(const QProcessEnvironment& environment, std::initializer_list<QString> names)
{
    for (const QString& name : names) {
        QString value = environment.value(name).trimmed(); // not const: returned by moving
        if (!value.isEmpty())
            return value;
    }
    return {};
}

struct NoProxyEntry {
    QString host;
    int port = -1; // -1: any port
};

// "name", "name:port", "[v6]", "[v6]:port" or a bare IPv6 address (which can have no port).
NoProxyEntry parseEntry(const QString& entry)
{
    if (entry.startsWith(QLatin1Char('['))) {
        const qsizetype close = entry.indexOf(QLatin1Char(']'));
        if (close < 0)
            return {entry};
        const QString rest = entry.mid(close + 1);
        bool ok = false;
        const int port = rest.mid(1).toInt(&ok);
        return {entry.mid(1, close - 1), rest.startsWith(QLatin1Char(':')) && ok ? port : -1};
    }
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    if (colon > 0 && colon == entry.lastIndexOf(QLatin1Char(':'))) {
        bool ok = false;
        const int port = entry.mid(colon + 1).toInt(&ok);
        if (ok)
            return {entry.left(colon), port};
    }
    return {entry};
}

QString withoutTrailingDot(QString name)
{
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name;
}

bool matches(const NoProxyEntry& entry, const QString& host, int port)
{
    if (entry.port >= 0 && entry.port != port)
        return false;
    QString name = entry.host;
    if (name.startsWith(QLatin1String("*.")))
        name = name.mid(2);
    else if (name.startsWith(QLatin1Char('.')))
        name = name.mid(1);
    name = withoutTrailingDot(name);
    if (name.isEmpty())
        return false;
    // An address stands for that one address only, a range ("127.0.0.0/8", as desktops often set)
    // for the addresses in it; an address asked for is never matched by the tail of its text.
    QHostAddress targetAddress;
    const bool targetIsAddress = targetAddress.setAddress(host);
    if (name.contains(QLatin1Char('/'))) {
        const auto range = QHostAddress::parseSubnet(name);
        return targetIsAddress && !range.first.isNull() && targetAddress.isInSubnet(range);
    }
    QHostAddress address;
    if (address.setAddress(name) || targetIsAddress)
        return targetIsAddress && address.isEqual(targetAddress);
    return host == name || host.endsWith(QLatin1Char('.') + name);
}

bool goesDirect(const QUrl& target, const QString& noProxy)
{
    const QString scheme = target.scheme().toLower();
    const int port = target.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    const QString host = withoutTrailingDot(target.host().toLower());
    for (const QString& item : noProxy.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString entry = item.trimmed().toLower();
        if (entry == QLatin1String("*"))
            return true;
        if (!entry.isEmpty() && matches(parseEntry(entry), host, port))
            return true;
    }
    return false;
}

} // namespace

QString proxyFor(const QUrl& target, const QProcessEnvironment& environment)
{
    const QString scheme = target.scheme().toLower();
    QString proxy;
    if (!scheme.isEmpty())
        proxy = firstSet(environment, {scheme + QLatin1String("_proxy"), scheme.toUpper() + QLatin1String("_PROXY")});
    if (proxy.isEmpty())
        proxy = firstSet(environment, {QStringLiteral("all_proxy"), QStringLiteral("ALL_PROXY")});
    if (proxy.isEmpty() ||
        goesDirect(target, firstSet(environment, {QStringLiteral("no_proxy"), QStringLiteral("NO_PROXY")})))
        return {};
    if (!proxy.contains(QLatin1String("://")))
        proxy.prepend(QLatin1String("http://"));
    return proxy;
}

QNetworkProxy networkProxyOf(const QString& proxyUrl)
{
    if (proxyUrl.isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const QUrl url(proxyUrl);
    const QString scheme = url.scheme().toLower();
    QNetworkProxy proxy;
    if (url.isValid() && !url.host().isEmpty() &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
        const int port = url.port(scheme == QLatin1String("https") ? defaultHttpsProxyPort : defaultProxyPort);
        proxy = QNetworkProxy(QNetworkProxy::HttpProxy, url.host(), quint16(port));
    } else if (url.isValid() && !url.host().isEmpty() &&
               (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h"))) {
        proxy = QNetworkProxy(QNetworkProxy::Socks5Proxy, url.host(), quint16(url.port(defaultProxyPort)));
        if (scheme == QLatin1String("socks5"))
            proxy.setCapabilities(proxy.capabilities() & ~QNetworkProxy::HostNameLookupCapability);
    } else {
        // Qt has no use for this kind in an HTTP request and fails it with ProxyNotFoundError.
        return QNetworkProxy(QNetworkProxy::FtpCachingProxy);
    }
    proxy.setUser(url.userName(QUrl::FullyDecoded));
    proxy.setPassword(url.password(QUrl::FullyDecoded));
    return proxy;
}

EnvironmentProxyFactory::EnvironmentProxyFactory(const QProcessEnvironment& environment)
    : m_environment(environment) // QProcessEnvironment has no move constructor
{
}

QList<QNetworkProxy> EnvironmentProxyFactory::queryProxy(const QNetworkProxyQuery& query)
{
    QUrl target = query.url();
    if (target.isEmpty()) {
        target.setScheme(query.protocolTag());
        target.setHost(query.peerHostName());
        target.setPort(query.peerPort());
    }
    return {networkProxyOf(proxyFor(target, m_environment))};
}

} // namespace quenholt
