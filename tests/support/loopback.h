#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QUrl>

namespace quenholt::test {

// A port on loopback where nothing listens (now: another process may take it next).
inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// An address on loopback where nothing listens.
inline QUrl deadAddress()
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(freeLoopbackPort()));
}

} // namespace quenholt::test
