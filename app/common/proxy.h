#pragma once

// The proxy a request goes through, chosen from the environment the way Linux desktop programs
// choose it: "<scheme>_proxy" (lower case, then upper case), then "all_proxy"/"ALL_PROXY", unless
// "no_proxy"/"NO_PROXY" names the target's host.

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

namespace quenholt {

// The proxy for `target` as a URL ("http://host:port", with the user and password it was given),
// or "" for a direct connection. A proxy given without a scheme is an HTTP proxy.
//
// "no_proxy" is a comma-separated list: "*" sends everything direct; a host name matches itself and
// every name under it (a leading "." or "*." is allowed); an IP address matches only itself, a range
// ("127.0.0.0/8") the addresses in it; an entry may end in ":port" to match only that port. Case and
// white space around entries are ignored.
QString proxyFor(const QUrl& target, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// The QNetworkProxy of a proxy URL as proxyFor gives it: http:// and https:// an HTTP proxy,
// socks5:// a SOCKS5 proxy that resolves names here, socks5h:// one that leaves names to the proxy;
// "" no proxy. A proxy of another kind gives one that no HTTP request can use, so that such a
// request fails rather than silently going around the proxy the user set.
QNetworkProxy networkProxyOf(const QString& proxyUrl);

// Gives a client the proxy of proxyFor for each request.
class EnvironmentProxyFactory : public QNetworkProxyFactory {
public:
    explicit EnvironmentProxyFactory(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query = QNetworkProxyQuery()) override;

private:
    const QProcessEnvironment m_environment;
};

} // namespace quenholt
