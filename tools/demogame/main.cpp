// quenholt-demo-game: a stand-in for the game. The launcher starts it with the service address in
// QUENHOLT_API_URL and a game session in QUENHOLT_SESSION; it shows both (the session shortened)
// and asks the service whether the session is good.
//
//   quenholt-demo-game                  a window
//   quenholt-demo-game --check          no window: exit status 0 when the service accepts the
//                                       session, 1 otherwise
//   quenholt-demo-game --snapshot FILE  the window, saved as a picture once the check is done;
//                                       exit status as with --check

#include "gamestart.h"
#include "gamewindow.h"
#include "sessioncheck.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPixmap>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <optional>

using namespace quenholt::demogame;

namespace {

constexpr int accepted = 0;
constexpr int notAccepted = 1;
constexpr int usageError = 2;

const char* const usage = "Usage: quenholt-demo-game [--check | --snapshot FILE]\n"
                          "  (no option)      show the game's window\n"
                          "  --check          check the session without a window: exit status 0 when the\n"
                          "                   service accepts it, 1 otherwise\n"
                          "  --snapshot FILE  show the window, save it to FILE once the session is checked,\n"
                          "                   and exit as --check does\n"
                          "The launcher starts the game with QUENHOLT_API_URL (the service address) and\n"
                          "QUENHOLT_SESSION (a game session) in its environment.\n";

struct Arguments {
    bool help = false;
    bool check = false;
    std::optional<QString> snapshot;
};

std::optional<Arguments> parse(int argc, char** argv)
{
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            arguments.help = true;
        } else if (argument == "--check" && !arguments.snapshot) {
            arguments.check = true;
        } else if (argument == "--snapshot" && i + 1 < argc && !arguments.check && !arguments.snapshot) {
            arguments.snapshot = QString::fromLocal8Bit(argv[++i]);
        } else {
            return std::nullopt;
        }
    }
    return arguments;
}

void report(const GameStart& game, const CheckResult& result)
{
    QTextStream out(result.accepted ? stdout : stderr);
    out << "Service: " << (game.serviceText.isEmpty() ? QStringLiteral("(not set)") : game.serviceText) << '\n'
        << "Session: " << game.shortenedSession() << '\n';
    if (result.accepted)
        out << "Session accepted for " << result.account << ".\n";
    else
        out << "Session not accepted: " << result.problem << '\n';
}

int checkOnly(int argc, char** argv, const GameStart& game)
{
    QCoreApplication application(argc, argv);
    SessionCheck check;
    int status = notAccepted;
    QObject::connect(&check, &SessionCheck::finished, &application, [&](const CheckResult& result) {
        report(game, result);
        status = result.accepted ? accepted : notAccepted;
        application.quit();
    });
    check.start(game);
    application.exec();
    return status;
}

int window(int argc, char** argv, const GameStart& game, const std::optional<QString>& snapshot)
{
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("VELDSPIRE"));
    GameWindow window(game);
    int status = notAccepted;
    if (snapshot) {
        QObject::connect(&window, &GameWindow::checked, &application, [&](const CheckResult& result) {
            report(game, result);
            status = result.accepted ? accepted : notAccepted;
            if (!window.grab().save(*snapshot)) {
                QTextStream(stderr) << "quenholt-demo-game: can't save the picture to " << *snapshot << '\n';
                status = usageError;
            }
            application.quit();
        });
    }
    window.resize(window.minimumSize());
    window.show();
    window.checkSession();
    const int exitCode = application.exec();
    return snapshot ? status : exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    const auto arguments = parse(argc, argv);
    if (!arguments) {
        std::fputs(usage, stderr);
        return usageError;
    }
    if (arguments->help) {
        std::fputs(usage, stdout);
        return 0;
    }
    const GameStart game = GameStart::fromEnvironment(QProcessEnvironment::systemEnvironment());
    if (!game.isUsable() && arguments->check) {
        QTextStream(stderr) << "quenholt-demo-game: " << game.problem << '\n';
        return notAccepted;
    }
    if (arguments->check)
        return checkOnly(argc, argv, game);
    return window(argc, argv, game, arguments->snapshot);
}
