// Quenholt Launcher: one window with the launcher's screen, the controller with its real parts, the
// desktop's file chooser (or the launcher's own folder dialog) as its folder picker and the system's
// keychain as its secure store. Closing the window
// quits; the controller can also end the program (after starting the game or a new launcher).
//
// With --screenshot FILE it signs in with the e-mail address and password read from standard input
// (one line each), waits until the game is installed and ready, saves what the window shows to FILE,
// then presses Play: the game starts and the program ends (scripts/run --screenshot).
//
// With the logging rule "quenholt.host.info=true" the program reports its window, the stage it starts
// in and its first frame, for checking a build from outside (the controller's "quenholt.controller"
// info lines, on by default, say every later stage).
//
// Started from its bundle, it (re)writes its desktop entry and icon in the player's data folder when
// they are missing or name another place (desktopentry.h).
//
// Every run writes "launcher.log" in the launcher's data folder (the nine runs before kept beside it):
// each library's info lines and everything above, for a player to send when something failed.

#include "account/keychainstore.h"
#include "buildconstants.h"
#include "common/allocator.h"
#include "controller/launchercontroller.h"
#include "desktopentry.h"
#include "dialogfolderpicker.h"
#include "hostlog.h"
#include "platform/launcherplatform.h"
#include "platform/logfile.h"
#include "rendererchoice.h"
#include "screenshotrun.h"
#include "ui/screentexts.h"
#include "ui/uisetup.h"
#include "ui/windowsize.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QProcessEnvironment>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QWindow>

#include <iostream>
#include <memory>
#include <string>

using quenholt::host::hostLog;

int main(int argc, char** argv)
{
    quenholt::tuneAllocatorForStreaming();

    // The desktop's own file chooser for the folder picker, where the desktop has one.
    const bool portalDialogs = quenholt::host::preferPortalDialogs();
    QGuiApplication app(argc, argv);
    // Rules given from outside (QT_LOGGING_RULES) still win over this one.
    QLoggingCategory::setFilterRules(QStringLiteral("quenholt.*.info=true"));
    quenholt::LogFile log(quenholt::LauncherPlatform::current().home());
    log.install();
    QString screenshotFile;
    const QStringList arguments = QCoreApplication::arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--screenshot")); at >= 0 && at + 1 < arguments.size())
        screenshotFile = arguments[at + 1];
    QGuiApplication::setApplicationName(QStringLiteral("Quenholt Launcher"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quenholt-launcher"));
    QGuiApplication::setQuitOnLastWindowClosed(true);
    quenholt::ui::applyTheme(app);
    quenholt::ui::registerFonts();
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/quenholt/assets/logo.png")));
    quenholt::host::avoidSoftwareOpenGL();
    // The player's application menu names this bundle where it lies now (also after a move).
    quenholt::host::registerLauncherInDesktop(QCoreApplication::applicationFilePath(),
                                              QProcessEnvironment::systemEnvironment());

    // The state outlives the engine, whose bindings read it until the engine is gone.
    auto picker = std::make_shared<quenholt::host::DialogFolderPicker>();
    quenholt::ControllerParts parts;
    parts.folderPicker = picker;
    parts.secureStore = std::make_shared<quenholt::KeychainStore>(QString::fromUtf8(quenholt::build::keychainAccount));
    quenholt::LauncherController state(std::move(parts));
    quenholt::ui::ScreenTexts texts(state.texts());

    QObject::connect(&state, &quenholt::LauncherController::exitRequested, &app,
                     [](int status) { QCoreApplication::exit(status); });
    // The controller logs every change of stage itself; the stage it starts in is said here, once.
    qCInfo(hostLog).noquote() << "stage"
                              << QMetaEnum::fromType<quenholt::LauncherController::Stage>().valueToKey(
                                     int(state.stage()));

    QQmlApplicationEngine engine;
    quenholt::ui::prepareEngine(engine);
    // The window opens on the primary screen, sized to what that screen leaves free for windows.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const quenholt::ui::WindowGeometry fit = quenholt::ui::fitWindow(screen ? screen->availableGeometry() : QRect());
    engine.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject*>(&state)},
                                 {QStringLiteral("texts"), QVariant::fromValue<QObject*>(&texts)},
                                 {QStringLiteral("x"), fit.place.x()},
                                 {QStringLiteral("y"), fit.place.y()},
                                 {QStringLiteral("width"), fit.place.width()},
                                 {QStringLiteral("height"), fit.place.height()},
                                 {QStringLiteral("minimumWidth"), fit.minimum.width()},
                                 {QStringLiteral("minimumHeight"), fit.minimum.height()}});
    engine.load(QUrl(QStringLiteral("qrc:/quenholt/host/Main.qml")));
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QWindow*>(engine.rootObjects().first());
    if (!window)
        return 1;
    picker->attach(&engine, window, portalDialogs);
    qCInfo(hostLog).noquote() << "window" << window->title();
    const auto place = [](const QRect& r) {
        return QStringLiteral("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
    };
    qCInfo(hostLog).noquote() << "window place" << place(window->geometry()) << "of the screen's free"
                              << place(screen ? screen->availableGeometry() : QRect());
    // Said on the render thread as soon as the first frame is on the screen (quenholt-startbench
    // measures the time to it).
    if (auto* quickWindow = qobject_cast<QQuickWindow*>(window))
        QObject::connect(
            quickWindow, &QQuickWindow::frameSwapped, quickWindow, [] { qCInfo(hostLog) << "first frame"; },
            static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));

    std::unique_ptr<quenholt::host::ScreenshotRun> screenshot;
    if (!screenshotFile.isEmpty()) {
        if (!qobject_cast<QQuickWindow*>(window))
            return 1;
        std::string email;
        std::string password;
        std::getline(std::cin, email);
        std::getline(std::cin, password);
        screenshot = std::make_unique<quenholt::host::ScreenshotRun>(
            &state, qobject_cast<QQuickWindow*>(window), screenshotFile, QString::fromStdString(email),
            QString::fromStdString(password), std::chrono::minutes(10));
    }

    state.start();
    return app.exec();
}
