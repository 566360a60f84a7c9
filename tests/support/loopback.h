#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QUrl>

namespace quenholt::test {

// A port on loopback where nothing listens.
inline QUrl deadAddress()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
}

} // namespace quenholt::test
