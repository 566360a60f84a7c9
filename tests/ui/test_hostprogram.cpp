// The real program, started as a child process on the offscreen platform against the development
// service at the address built into it: it opens its window titled with the game's title, goes from
// resuming to the sign-in form (the keyring holds no session), and ends when told to.
//
// The test runs in a network of its own with only a loopback (an unprivileged user and network
// namespace, entered before anything else starts), so the service's built-in port is free there
// even while a development service runs on the machine; the program inherits that network. Where
// such namespaces are not allowed, the test uses the machine's loopback and skips when the port is
// taken.

#include "buildconstants.h"
#include "devserver/devserver.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>
#include <string>

#ifdef __linux__
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Where the test's network stands after start-up: a private loopback, the machine's own, or a
// private network that could not be made usable (`problem` says why).
struct Network {
    bool isPrivate = false;
    std::string problem;
};

Network network;

#ifdef __linux__
bool writeFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

std::string systemError(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}
#endif

// Enters a new user and network namespace, keeping the same user and group inside (so that the
// session bus and the keyring still know the program), and brings its loopback up. Must run while
// the process has a single thread.
Network enterPrivateLoopback()
{
#ifdef __linux__
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return {}; // not allowed here: the machine's loopback
    if (!writeFile("/proc/self/uid_map", std::to_string(uid) + ' ' + std::to_string(uid) + " 1\n"))
        return {false, systemError("writing the user map")};
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/gid_map", std::to_string(gid) + ' ' + std::to_string(gid) + " 1\n"))
        return {false, systemError("writing the group map")};
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return {false, systemError("opening a socket")};
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(socket, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags |= IFF_UP;
        up = ::ioctl(socket, SIOCSIFFLAGS, &request) == 0;
    }
    const std::string problem = up ? std::string() : systemError("bringing the loopback up");
    ::close(socket);
    return {up, problem};
#else
    return {};
#endif
}

} // namespace

class TestHostProgram : public QObject {
    Q_OBJECT

private slots:
    void showsWindowAndSignInForm()
    {
        QVERIFY2(network.problem.empty(), network.problem.c_str());
        const QUrl service(QString::fromUtf8(quenholt::build::apiUrl));
        if (service.host() != QLatin1String("127.0.0.1") || service.port() <= 0)
            QSKIP("This build talks to a service that is not on loopback.");

        quenholt::devserver::Options options;
        options.port = service.port();
        options.pbkdf2Iterations = 1000;
        std::unique_ptr<quenholt::devserver::DevServer> server;
        try {
            server = std::make_unique<quenholt::devserver::DevServer>(options);
            server->start();
        } catch (const std::exception& error) {
            // Only on the machine's own loopback can something else hold the port.
            QVERIFY2(!network.isPrivate, error.what());
            QSKIP(qPrintable(QStringLiteral("The service's port is taken: %1").arg(QString::fromUtf8(error.what()))));
        }

        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quenholt.host.info=true"));

        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::SeparateChannels);
        program.start(QStringLiteral(QUENHOLT_LAUNCHER_PROGRAM), {});
        QVERIFY2(program.waitForStarted(10'000), qPrintable(program.errorString()));

        QByteArray log;
        // NOLINTNEXTLINE(bugprone-assignment-in-if-condition): each try adds what the program wrote since
        QTRY_VERIFY_WITH_TIMEOUT((log += program.readAllStandardError(), log.contains("stage loggedOut")), 30'000);
        QVERIFY2(log.contains("window VELDSPIRE\n"), log.constData());
        const qsizetype resuming = log.indexOf("stage resuming");
        QVERIFY2(resuming >= 0 && resuming < log.indexOf("stage loggedOut"), log.constData());
        QCOMPARE(program.state(), QProcess::Running);
        // It asked the service whether new accounts need an invite, which the sign-in form shows.
        QVERIFY2(!server->seen("auth/settings").empty(), log.constData());

        program.terminate();
        QVERIFY(program.waitForFinished(10'000));
        QVERIFY2(!log.contains("QML") && !log.contains("qrc:/"), log.constData());
    }
};

int main(int argc, char** argv)
{
    network = enterPrivateLoopback();
    QCoreApplication application(argc, argv);
    TestHostProgram test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_hostprogram.moc"
