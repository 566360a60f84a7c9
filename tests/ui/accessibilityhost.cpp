// The launcher's screen in a program of its own, for a client of the desktop's accessibility bus to
// read: the real controller starts up against the development service (in this process, on loopback)
// and shows the sign-in form. Driven over standard input and output, one line each:
//
//   it says "form" when the sign-in form is shown and the start-up has ended;
//   "type" followed by a line of text types that text, key by key, into the item that has the focus,
//   and it says "typed email" or "typed password" when the controller's e-mail or password field then
//   holds exactly that text ("not typed" otherwise; the text itself is never written out);
//   "stage NAME" puts the screen in one of the scenes below and says "stage NAME" once it shows it
//   ("no stage NAME" when it could not):
//     "refused": the form is sent as it stands to the service, which knows no such account, and
//       the form shows the refusal (the password stays in its field);
//     "refusedAgain": a second, different refusal (too many attempts) takes the first one's place
//       while the form's error note stays shown;
//     "installing": the game is downloading, file 3 of 12, 1.4 of 52.5 MB;
//     "progressed": the same download half done;
//     "ready": the game is installed, with the sample account's invite code, e-mail address,
//       characters, friends and world;
//     "settings": Settings, opened from there, with parallel downloads on;
//     "failed": the failed view, for a download found corrupt;
//     "updatingLauncher": the launcher downloading its own update, one file, 10 of 21 MB;
//     "tooOld": the launcher too old for the service, and able to update itself;
//     "tooOldStuck": the same, for a launcher that cannot update itself;
//     "notYetHere": the game not out yet on this system, for the sample account;
//   "quit" or the end of its input ends it.

#include "sampleaccount.h"
#include "uitesting.h"

#include "controller/launchercontroller.h"
#include "controller/testplatform.h"
#include "devserver/devserver.h"
#include "support/memorystore.h"
#include "ui/screentexts.h"
#include "ui/uisetup.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

void say(const char* line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Reads standard input a line at a time without holding up the event loop, which must go on
// answering the accessibility bus meanwhile.
class Commands : public QObject {
public:
    std::function<void(const std::string&)> onLine;
    std::function<void()> onEnd;

    Commands()
        : m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { readSome(); });
    }

private:
    void readSome()
    {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            m_notifier.setEnabled(false);
            onEnd();
            return;
        }
        m_pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
            const std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            onLine(line);
        }
    }

    QSocketNotifier m_notifier;
    std::string m_pending;
};

using Stage = quenholt::LauncherController::Stage;

// Puts `state` into the scene called `name` as the flows would leave it, and waits until the screen
// shows it. False for an unknown scene or one that did not come about.
bool showScene(quenholt::LauncherController& state, const std::string& name)
{
    const auto showDownload = [progress = state.progress()](std::int64_t done, std::int64_t total, std::int64_t file,
                                                            std::int64_t files) {
        progress->setShownDone(done);
        progress->setDone(done);
        progress->setTotal(total);
        progress->setFiles(file, files);
    };
    if (name == "refused") {
        state.submit();
        return QTest::qWaitFor([&] { return state.hasAuthFailure() && !state.isBusy(); }, 30'000);
    }
    if (name == "refusedAgain") {
        state.setFailure(quenholt::KeptFailure{.auth = quenholt::AuthFailure::tooManyAttempts});
    } else if (name == "installing" || name == "progressed") {
        const bool starting = name == "installing";
        showDownload(starting ? 1'400'000 : 26'250'000, 52'500'000, starting ? 3 : 7, 12);
        state.setStage(Stage::downloading);
    } else if (name == "ready") {
        quenholt::Manifest manifest;
        manifest.version = QStringLiteral("1.4.2");
        state.setManifest(manifest);
        quenholt::test::sampleAccount().showIn(*state.account(), *state.worldLine());
        state.setStage(Stage::ready);
    } else if (name == "settings") {
        state.settings()->setSettings(quenholt::LauncherSettings{std::nullopt, true});
        state.openSettings();
    } else if (name == "failed") {
        state.setFailure(quenholt::KeptFailure{.patch = quenholt::PatchFailure::corrupt});
        state.setStage(Stage::failed);
    } else if (name == "updatingLauncher") {
        showDownload(10'000'000, 21'000'000, 1, 1);
        state.setStage(Stage::updatingLauncher);
    } else if (name == "tooOld" || name == "tooOldStuck") {
        state.setCannotSelfUpdate(name == "tooOldStuck");
        state.setStage(Stage::launcherTooOld);
    } else if (name == "notYetHere") {
        state.setStage(Stage::notYetHere);
    } else {
        return false;
    }
    state.redraw();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    quenholt::ui::applyTheme(app);

    quenholt::devserver::DevServer server;
    server.start();
    QTemporaryDir dir;
    quenholt::ControllerParts parts;
    parts.platform = std::make_shared<quenholt::test::TestPlatform>(dir.path());
    parts.secureStore = std::make_shared<quenholt::test::MemoryStore>();
    parts.config = quenholt::LauncherConfig::fromUrl(QString::fromStdString(server.baseUrl()));
    quenholt::LauncherController state(std::move(parts));
    quenholt::ui::ScreenTexts texts(state.texts());

    quenholt::test::Stage stage;
    stage.engine.rootContext()->setContextProperty(QStringLiteral("screenController"), &state);
    stage.engine.rootContext()->setContextProperty(QStringLiteral("screenTexts"), &texts);
    QQuickWindow* window = stage.show("LauncherScreen { anchors.fill: parent; controller: screenController; "
                                      "texts: screenTexts }",
                                      QSize(1280, 800));
    if (!window)
        return 1;
    state.start();
    if (!QTest::qWaitFor(
            [&] { return state.stage() == quenholt::LauncherController::Stage::loggedOut && !state.isBusy(); },
            30'000)) {
        std::fprintf(stderr, "The sign-in form was not shown.\n");
        return 1;
    }

    Commands commands;
    bool typing = false;
    commands.onEnd = [] { QCoreApplication::quit(); };
    commands.onLine = [&](const std::string& line) {
        if (typing) {
            typing = false;
            const QString text = QString::fromStdString(line);
            for (const QChar c : text)
                QTest::keyClick(window, c.toLatin1());
            // On a real display the keys reach the field through the event loop.
            (void)QTest::qWaitFor([&] { return state.emailField() == text || state.passwordField() == text; }, 10'000);
            say(state.emailField() == text      ? "typed email"
                : state.passwordField() == text ? "typed password"
                                                : "not typed");
        } else if (line == "type") {
            typing = true;
        } else if (line.rfind("stage ", 0) == 0) {
            const std::string name = line.substr(6);
            say(((showScene(state, name) ? "stage " : "no stage ") + name).c_str());
        } else if (line == "quit") {
            QCoreApplication::quit();
        }
    };
    say("form");
    return app.exec();
}
