#pragma once

// A real HTTP proxy on loopback for a test: Debian's tinyproxy, run as a child process with its
// configuration and log in a temporary folder. The launcher is told about it the way a user tells
// any desktop program: through http_proxy and the like (ProxyEnvironment).

#include "support/environment.h"
#include "support/loopback.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace quenholt::test {

class TinyProxy {
public:
    // The proxy program; empty when it is not installed.
    static QString program() { return QStandardPaths::findExecutable(QStringLiteral("tinyproxy")); }

    TinyProxy() = default;
    ~TinyProxy() { stop(); }
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    // Starts the proxy on a free loopback port and waits until it accepts connections. False when it
    // does not come up; error() then tells why.
    bool start()
    {
        // The port is picked free and handed over; should another process take it meanwhile, the
        // proxy ends at once and another port is tried.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (startOn(freeLoopbackPort()))
                return true;
            stop();
        }
        return false;
    }

    void stop() { endChild(m_process); }

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>", as a proxy variable gives it.
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString error() const { return m_error; }

    // The proxy's log so far.
    QString log() const
    {
        QFile file(logFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The request lines the proxy has taken, in order, e.g. "POST http://127.0.0.1:1234/auth/login HTTP/1.1".
    QStringList requests() const
    {
        static const QRegularExpression line(QStringLiteral(R"(Request \(file descriptor \d+\): (.*)$)"),
                                             QRegularExpression::MultilineOption);
        QStringList found;
        for (auto match = line.globalMatch(log()); match.hasNext();)
            found.append(match.next().captured(1).trimmed());
        return found;
    }

private:
    QString logFile() const { return m_dir.filePath(QStringLiteral("tinyproxy.log")); }

    bool startOn(int port)
    {
        m_port = port;
        QFile::remove(logFile());
        const QString configFile = m_dir.filePath(QStringLiteral("tinyproxy.conf"));
        QFile config(configFile);
        if (!m_dir.isValid() || !config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_error = QStringLiteral("cannot write the proxy's configuration");
            return false;
        }
        // No PidFile: the process is this test's child and is ended by it. Without ConnectPort lines
        // a tunnel may go to any port.
        config.write(QStringLiteral("Port %1\n"
                                    "Listen 127.0.0.1\n"
                                    "Allow 127.0.0.1\n"
                                    "Timeout 60\n"
                                    "LogFile \"%2\"\n"
                                    "LogLevel Info\n")
                         .arg(port)
                         .arg(logFile())
                         .toUtf8());
        config.close();

        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program(), {QStringLiteral("-d"), QStringLiteral("-c"), configFile});
        if (!m_process.waitForStarted(10'000)) {
            m_error = QStringLiteral("tinyproxy did not start: ") + m_process.errorString();
            return false;
        }
        const bool ready = QTest::qWaitFor(
            [this] {
                return m_process.state() == QProcess::NotRunning ||
                       log().contains(QLatin1String("Accepting connections"));
            },
            20'000);
        if (ready && m_process.state() == QProcess::Running)
            return true;
        m_error = QStringLiteral("tinyproxy did not come up:\n") + log() + QString::fromLocal8Bit(m_process.readAll());
        return false;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    QString m_error;
};

// For as long as it lives, the process's environment names `httpProxy` as the proxy for http (and
// `noProxy` as the exceptions) and no other proxy, whatever the machine's environment says.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const QString& httpProxy, const QString& noProxy = {})
        : m_environment({{"http_proxy", httpProxy.toUtf8()},
                         {"HTTP_PROXY", {}},
                         {"https_proxy", {}},
                         {"HTTPS_PROXY", {}},
                         {"all_proxy", {}},
                         {"ALL_PROXY", {}},
                         {"no_proxy", noProxy.toUtf8()},
                         {"NO_PROXY", {}}})
    {
    }

private:
    ScopedEnvironment m_environment;
};

} // namespace quenholt::test
