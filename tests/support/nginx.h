#pragma once

// Debian's nginx on loopback, run as a child process with its own prefix folder, serving the studio's
// recipe (deploy/nginx/quenholt.conf) over HTTPS with a certificate of a throw-away authority made
// here with openssl (ThrowawayAuthority). The recipe is used as committed: its @NAME@ placeholders are filled in, and a
// small main configuration around it sets what a machine's nginx.conf would (the process's files
// in the prefix, and an access log that tells the protocol of every request).

#include "support/environment.h"
#include "support/loopback.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QtCore/qtestsupport_core.h>

#include <map>
#include <stdexcept>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace quenholt::test {

namespace nginxdetail {

inline QByteArray readWhole(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeWhole(const QString& file, const QByteArray& bytes)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + file.toStdString());
}

} // namespace nginxdetail

// Every @NAME@ of `recipe` replaced by its value. Throws std::invalid_argument when a placeholder is
// left without a value, a value is given that the recipe has no place for, or a value holds a
// character that would change the configuration's syntax rather than be read as a value.
inline QString fillRecipe(QString recipe, const std::map<QString, QString>& values)
{
    static const QRegularExpression unsafe(QStringLiteral("[\"';$\\\\{}#\\n\\r]"));
    for (const auto& [name, value] : values) {
        const QString placeholder = u'@' + name + u'@';
        if (!recipe.contains(placeholder))
            throw std::invalid_argument("the recipe has no " + placeholder.toStdString());
        if (value.isEmpty() || value.contains(unsafe))
            throw std::invalid_argument("the value of " + placeholder.toStdString() + " cannot be written as it is");
        recipe.replace(placeholder, value);
    }
    static const QRegularExpression left(QStringLiteral("@[A-Z_]+@"));
    if (const auto match = left.match(recipe); match.hasMatch())
        throw std::invalid_argument("the recipe's " + match.captured().toStdString() + " has no value");
    return recipe;
}

// A throw-away certificate authority and a server certificate it signed for localhost and
// 127.0.0.1, made with openssl; both good for two days, with P-256 keys. The authority can sign
// nothing but certificates.
class ThrowawayAuthority {
public:
    // False when openssl fails; error() tells why.
    bool make()
    {
        if (!m_dir.isValid()) {
            m_error = QStringLiteral("cannot make a temporary folder");
            return false;
        }
        const QString ec = QStringLiteral("ec");
        const QString curve = QStringLiteral("ec_paramgen_curve:P-256");
        nginxdetail::writeWhole(path("server.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                                    "basicConstraints=critical,CA:FALSE\n"
                                                    "keyUsage=critical,digitalSignature\n"
                                                    "extendedKeyUsage=serverAuth\n");
        if (!openssl({"req", "-x509", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-days", "2", "-subj",
                      "/CN=Quenholt throw-away test authority", "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign", "-keyout", path("authority.key"), "-out",
                      authorityFile()}) ||
            !openssl({"req", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-subj", "/CN=localhost", "-keyout",
                      serverKey(), "-out", path("server.csr")}) ||
            !openssl({"x509", "-req", "-in", path("server.csr"), "-CA", authorityFile(), "-CAkey",
                      path("authority.key"), "-CAcreateserial", "-CAserial", path("authority.srl"), "-days", "2",
                      "-extfile", path("server.ext"), "-out", serverCertificate()}))
            return false;
        if (!QDir().mkpath(authorityFolder()) ||
            !QFile::copy(authorityFile(), authorityFolder() + QStringLiteral("/authority.pem"))) {
            m_error = QStringLiteral("cannot make the authority's folder");
            return false;
        }
        return openssl({"rehash", authorityFolder()});
    }

    // The authority's certificate file (for SSL_CERT_FILE), and a folder that holds it under its hash
    // name (for SSL_CERT_DIR).
    QString authorityFile() const { return path("authority.pem"); }
    QString authorityFolder() const { return path("authorities"); }
    QString serverCertificate() const { return path("server.pem"); }
    QString serverKey() const { return path("server.key"); }
    QString error() const { return m_error; }

private:
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    bool openssl(const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("openssl"), arguments);
        if (process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return true;
        m_error = QStringLiteral("openssl %1 failed: %2 %3")
                      .arg(arguments.value(0), process.errorString(), QString::fromLocal8Bit(process.readAll()));
        return false;
    }

    QTemporaryDir m_dir;
    QString m_error;
};

class Nginx {
public:
    // The server program; empty when nginx is not installed (it lies in sbin, which a user's PATH may
    // leave out).
    static QString program()
    {
        QString onPath = QStandardPaths::findExecutable(QStringLiteral("nginx"));
        if (!onPath.isEmpty())
            return onPath;
        return QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                              {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    }

    struct Site {
        QString recipe;          // the recipe file
        QString releases;        // the publisher's releases folder: <system>/ and launcher/<system>/ in it
        quint16 servicePort = 0; // the game service on 127.0.0.1
        int workers = 2;         // worker processes; 0: one for each core, as Debian's nginx.conf has it
    };

    // One request as the access log tells it.
    struct Logged {
        QString protocol; // "HTTP/2.0", "HTTP/1.1"
        int status = 0;
        qint64 bodyBytes = 0;
        QString method;
        QString uri;
    };

    Nginx() = default;
    ~Nginx() { stop(); }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    // Fills in the recipe and starts nginx on a free loopback port with the authority's server
    // certificate; waits until it listens. False when something fails; error() tells what.
    bool start(const Site& site, const ThrowawayAuthority& authority)
    {
        if (!m_dir.isValid()) {
            m_error = QStringLiteral("cannot make a temporary folder");
            return false;
        }
        QFile recipe(site.recipe);
        if (!recipe.open(QIODevice::ReadOnly)) {
            m_error = QStringLiteral("cannot read the recipe ") + site.recipe;
            return false;
        }
        const QString text = QString::fromUtf8(recipe.readAll());
        // The port is picked free and handed over; should another process take it meanwhile, nginx
        // ends at once and another port is tried.
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_port = freeLoopbackPort();
            try {
                nginxdetail::writeWhole(
                    path("quenholt.conf"),
                    fillRecipe(text,
                               {{QStringLiteral("LISTEN"), QStringLiteral("127.0.0.1:%1").arg(m_port)},
                                {QStringLiteral("SERVER_NAME"), QStringLiteral("localhost")},
                                {QStringLiteral("CERTIFICATE"), authority.serverCertificate()},
                                {QStringLiteral("CERTIFICATE_KEY"), authority.serverKey()},
                                {QStringLiteral("RELEASES"), QDir(site.releases).absolutePath()},
                                {QStringLiteral("SERVICE"), QStringLiteral("127.0.0.1:%1").arg(site.servicePort)}})
                        .toUtf8());
            } catch (const std::invalid_argument& e) {
                m_error = QString::fromUtf8(e.what());
                return false;
            }
            nginxdetail::writeWhole(path("nginx.conf"), mainConfiguration(site.workers));
            if (launch())
                return true;
            stop();
        }
        return false;
    }

    void stop() { endChild(m_process); } // SIGTERM: nginx's fast shutdown

    quint16 port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); } // of the master process
    // The service's base address through nginx: https, with the certificate's host name.
    QUrl baseUrl() const { return QUrl(QStringLiteral("https://localhost:%1/").arg(m_port)); }
    QString error() const { return m_error; }
    QString errorLog() const { return QString::fromUtf8(nginxdetail::readWhole(path("error.log"))); }

    // The requests nginx has logged so far, in order. A request is logged just after its answer went
    // out: a client may see the answer end before its line is there.
    std::vector<Logged> logged() const
    {
        std::vector<Logged> requests;
        for (const QByteArray& line : nginxdetail::readWhole(path("access.log")).split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() != 5)
                continue;
            requests.push_back(Logged{QString::fromLatin1(fields[0]), fields[1].toInt(), fields[2].toLongLong(),
                                      QString::fromLatin1(fields[3]), QString::fromUtf8(fields[4])});
        }
        return requests;
    }

private:
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // What a machine's nginx.conf gives: the process's own files in the prefix, no daemon (the test
    // owns the process), and an access log of "<protocol> <status> <body bytes> <method> <uri>".
    QByteArray mainConfiguration(int workers) const
    {
        QString user;
        if (::geteuid() == 0) {
            // As root, nginx's workers would run as "nobody", who cannot read this test's folders.
            const passwd* account = ::getpwuid(::geteuid());
            const group* primary = ::getgrgid(::getegid());
            if (account && primary)
                user = QStringLiteral("user %1 %2;\n")
                           .arg(QString::fromLocal8Bit(account->pw_name), QString::fromLocal8Bit(primary->gr_name));
        }
        const QString temp = path("temp");
        return QStringLiteral("daemon off;\n"
                              "master_process on;\n"
                              "worker_processes %7;\n"
                              "pid \"%1\";\n"
                              "error_log \"%2\" warn;\n"
                              "%3"
                              "events { worker_connections 256; }\n"
                              "http {\n"
                              "    log_format quenholt_test '$server_protocol $status $body_bytes_sent "
                              "$request_method $request_uri';\n"
                              "    access_log \"%4\" quenholt_test;\n"
                              "    client_body_temp_path \"%5/body\";\n"
                              "    proxy_temp_path \"%5/proxy\";\n"
                              "    fastcgi_temp_path \"%5/fastcgi\";\n"
                              "    uwsgi_temp_path \"%5/uwsgi\";\n"
                              "    scgi_temp_path \"%5/scgi\";\n"
                              "    include \"%6\";\n"
                              "}\n")
            .arg(path("nginx.pid"), path("error.log"), user, path("access.log"), temp, path("quenholt.conf"),
                 workers > 0 ? QString::number(workers) : QStringLiteral("auto"))
            .toUtf8();
    }

    // nginx writes its pid file once its listening socket is open: from then on connections are taken.
    bool launch()
    {
        QFile::remove(path("nginx.pid"));
        QFile::remove(path("error.log"));
        QDir().mkpath(path("temp"));
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program(), {QStringLiteral("-p"), m_dir.path() + u'/', QStringLiteral("-c"), path("nginx.conf"),
                                    QStringLiteral("-e"), path("error.log")});
        if (!m_process.waitForStarted(10'000)) {
            m_error = QStringLiteral("nginx did not start: ") + m_process.errorString();
            return false;
        }
        const bool ready = QTest::qWaitFor(
            [this] { return m_process.state() == QProcess::NotRunning || QFile::exists(path("nginx.pid")); }, 20'000);
        if (ready && m_process.state() == QProcess::Running)
            return true;
        m_error = QStringLiteral("nginx did not come up:\n") + errorLog() + QString::fromLocal8Bit(m_process.readAll());
        return false;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace quenholt::test
