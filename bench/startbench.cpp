// Measures how long the launcher takes to show its window: from exec to its first frame.
//
//   quenholt-startbench [--runs N] [--fresh]
//
// Starts quenholt-devserver (--demo, with an empty data folder) on the loopback port this build's
// launcher talks to, then starts the launcher N times (default 10), one after the other, with the
// logging rule "quenholt.host.info=true". The launcher says "first frame" on its standard error
// once its window's first frame is on the screen (QQuickWindow::frameSwapped) and "stage loggedOut"
// once the sign-in form is shown (nothing is stored in the keychain, so it never signs in); the
// benchmark notes the time it reads each line, counted from just before the exec, and then ends
// the launcher.
//
// By default every run uses the same throw-away home folder (HOME and the XDG folders): the first
// run finds it empty, as a first start does; the others find what the runs before left there (the
// settings, the log files, the QML cache), as an everyday start does. With --fresh every run gets a
// new empty home. It prints each run's times, the first run's and the median of the others, and the
// machine's load average before and after.
//
// Needs a display (run it under xvfb-run) and a Secret Service (scripts/with-keyring); bench/README.md
// has the command. Run in a Release build configured with the development service's address.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

double secondsSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double>(end - start).count();
}

QByteArray loadAverage()
{
    FILE* file = std::fopen("/proc/loadavg", "r");
    if (!file)
        return "unknown";
    char text[128] = {};
    const bool read = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    return read ? QByteArray(text).trimmed() : QByteArray("unknown");
}

// A child process with its standard output or error (or both) read through a pipe.
class Child {
public:
    // `environment`: "NAME=value" entries that replace or add to this process's environment.
    Child(const QByteArray& program, const QList<QByteArray>& arguments, const QList<QByteArray>& environment,
          bool readStdout)
    {
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
            fail("pipe: " + std::string(std::strerror(errno)));
        m_pipe = pipeEnds[0];

        std::vector<QByteArray> envStore;
        for (char** entry = environ; *entry; ++entry) {
            const QByteArray item(*entry);
            const QByteArray name = item.left(item.indexOf('=') + 1);
            if (std::none_of(environment.begin(), environment.end(),
                             [&name](const QByteArray& set) { return set.startsWith(name); }))
                envStore.push_back(item);
        }
        envStore.insert(envStore.end(), environment.begin(), environment.end());
        std::vector<char*> env;
        env.reserve(envStore.size() + 1);
        for (QByteArray& item : envStore)
            env.push_back(item.data());
        env.push_back(nullptr);

        std::vector<QByteArray> argStore{program};
        argStore.insert(argStore.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        argv.reserve(argStore.size() + 1);
        for (QByteArray& item : argStore)
            argv.push_back(item.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], readStdout ? 1 : 2);
        if (!readStdout)
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        started = Clock::now();
        const int error = posix_spawn(&m_pid, program.constData(), &actions, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        if (error != 0) {
            ::close(m_pipe);
            fail("cannot start " + program.toStdString() + ": " + std::strerror(error));
        }
    }
    ~Child()
    {
        stop();
        ::close(m_pipe);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads until a line holds `text`; the time it was read, or nothing when the child ended first or
    // `limit` passed.
    std::optional<Clock::time_point> awaitLine(const char* text, std::chrono::seconds limit)
    {
        const Clock::time_point end = Clock::now() + limit;
        for (;;) {
            const qsizetype found = output.indexOf(text, m_searched);
            const qsizetype lineEnd = found >= 0 ? output.indexOf('\n', found) : -1;
            if (lineEnd >= 0) {
                m_searched = lineEnd + 1;
                return m_lastRead;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd waiting{m_pipe, POLLIN, 0};
            if (::poll(&waiting, 1, int(left.count())) < 0 && errno != EINTR)
                fail("poll: " + std::string(std::strerror(errno)));
            char buffer[4096];
            const ssize_t got = ::read(m_pipe, buffer, sizeof buffer);
            m_lastRead = Clock::now();
            if (got == 0)
                return std::nullopt;
            if (got > 0)
                output.append(buffer, got);
        }
    }

    // Ends the child (SIGTERM, as a desktop session ends a program) and waits for it.
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }

    Clock::time_point started;
    QByteArray output;

private:
    pid_t m_pid = -1;
    int m_pipe = -1;
    qsizetype m_searched = 0;
    Clock::time_point m_lastRead;
};

struct Run {
    double firstFrame = 0;
    double signInForm = 0;
};

Run startLauncher(const QString& home)
{
    const QByteArray folder = home.toLocal8Bit();
    Child launcher(QUENHOLT_LAUNCHER, {},
                   {"HOME=" + folder, "XDG_CONFIG_HOME=" + folder + "/.config", "XDG_CACHE_HOME=" + folder + "/.cache",
                    "XDG_DATA_HOME=" + folder + "/.local/share", "QT_LOGGING_RULES=quenholt.host.info=true",
                    "QT_MESSAGE_PATTERN=%{category}: %{message}"},
                   false);
    const auto frame = launcher.awaitLine("quenholt.host: first frame", std::chrono::seconds(60));
    if (!frame)
        fail("the launcher showed no frame:\n" + launcher.output.toStdString());
    const auto form = launcher.awaitLine("stage loggedOut", std::chrono::seconds(60));
    if (!form)
        fail("the launcher showed no sign-in form:\n" + launcher.output.toStdString());
    return Run{secondsSince(launcher.started, *frame), secondsSince(launcher.started, *form)};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int run(int argc, char** argv)
{
    int runs = 10;
    bool fresh = false;
    for (int at = 1; at < argc; ++at) {
        const std::string argument = argv[at];
        if (argument == "--runs" && at + 1 < argc)
            runs = std::atoi(argv[++at]);
        else if (argument == "--fresh")
            fresh = true;
        else
            fail("usage: quenholt-startbench [--runs N] [--fresh]");
    }
    if (runs < 2)
        fail("--runs needs at least 2");

    const QUrl service(QStringLiteral(QUENHOLT_API_URL));
    if (service.host() != QLatin1String("127.0.0.1") || service.port() <= 0)
        fail("this build's launcher talks to " + service.toString().toStdString() +
             ", not to a service on loopback: configure with -DQUENHOLT_API_URL=http://127.0.0.1:8765/");
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        fail("no display: run under xvfb-run (bench/README.md)");

    QTemporaryDir scratch;
    if (!scratch.isValid())
        fail("cannot make a temporary folder");
    const QString data = scratch.filePath(QStringLiteral("service"));
    Child server(QUENHOLT_DEVSERVER,
                 {"--demo", "--port", QByteArray::number(service.port()), "--data", data.toLocal8Bit()}, {}, true);
    if (!server.awaitLine("Password:", std::chrono::seconds(60)))
        fail("the development service did not start:\n" + server.output.toStdString());

    std::printf("launcher: %s\nservice:  %s (quenholt-devserver --demo)\nhome:     %s\n", QUENHOLT_LAUNCHER,
                qPrintable(service.toString()),
                fresh ? "a new empty one for every run" : "one for all runs (the first run finds it empty)");
    std::printf("load average before: %s\n", loadAverage().constData());
    std::fflush(stdout);

    std::vector<double> frames;
    std::vector<double> forms;
    for (int at = 0; at < runs; ++at) {
        const QString home = scratch.filePath(fresh ? QStringLiteral("home-%1").arg(at) : QStringLiteral("home"));
        const Run result = startLauncher(home);
        std::printf("run %2d: first frame %.3f s, sign-in form %.3f s\n", at + 1, result.firstFrame, result.signInForm);
        std::fflush(stdout);
        frames.push_back(result.firstFrame);
        forms.push_back(result.signInForm);
    }
    std::printf("load average after:  %s\n", loadAverage().constData());
    std::printf("first run (empty home):     first frame %.3f s, sign-in form %.3f s\n", frames.front(), forms.front());
    std::printf("median of runs 2-%d (%s): first frame %.3f s, sign-in form %.3f s (goal: first frame <= 0.300 s)\n",
                runs, fresh ? "empty homes" : "warm home", median({frames.begin() + 1, frames.end()}),
                median({forms.begin() + 1, forms.end()}));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quenholt-startbench: %s\n", error.what());
        return 1;
    }
}
