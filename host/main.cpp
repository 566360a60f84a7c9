// Quenholt Launcher: one window with the launcher's screen, the controller with its real parts, the
// folder dialog as its folder picker and the system's keychain as its secure store. Closing the window
// quits; the controller can also end the program (after starting the game or a new launcher).
//
// With the logging rule "quenholt.host.info=true" the program reports its window and every stage it
// shows, for checking a build from outside.

#include "account/keychainstore.h"
#include "buildconstants.h"
#include "common/allocator.h"
#include "controller/launcherscreenstate.h"
#include "dialogfolderpicker.h"
#include "ui/screentexts.h"
#include "ui/uisetup.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QQmlApplicationEngine>
#include <QWindow>

#include <memory>

namespace {

Q_LOGGING_CATEGORY(hostLog, "quenholt.host", QtWarningMsg)

} // namespace

int main(int argc, char** argv)
{
    quenholt::tuneAllocatorForStreaming();

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Quenholt Launcher"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quenholt-launcher"));
    QGuiApplication::setQuitOnLastWindowClosed(true);
    quenholt::ui::applyTheme(app);
    quenholt::ui::registerFonts();
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/quenholt/assets/logo.png")));

    // The state outlives the engine, whose bindings read it until the engine is gone.
    auto picker = std::make_shared<quenholt::host::DialogFolderPicker>();
    quenholt::ControllerParts parts;
    parts.folderPicker = picker;
    parts.secureStore = std::make_shared<quenholt::KeychainStore>(QString::fromUtf8(quenholt::build::keychainAccount));
    quenholt::LauncherScreenState state(std::move(parts));
    quenholt::ui::ScreenTexts texts(state.texts());

    QObject::connect(&state, &quenholt::LauncherScreenState::exitRequested, &app,
                     [](int status) { QCoreApplication::exit(status); });
    QObject::connect(&state, &quenholt::LauncherScreenState::changed, &app, [&state] {
        static int shown = -1;
        if (int(state.stage()) != shown) {
            shown = int(state.stage());
            qCInfo(hostLog).noquote() << "stage"
                                      << QMetaEnum::fromType<quenholt::LauncherScreenState::Stage>().valueToKey(shown);
        }
    });

    QQmlApplicationEngine engine;
    quenholt::ui::prepareEngine(engine);
    engine.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject*>(&state)},
                                 {QStringLiteral("texts"), QVariant::fromValue<QObject*>(&texts)}});
    engine.load(QUrl(QStringLiteral("qrc:/quenholt/host/Main.qml")));
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QWindow*>(engine.rootObjects().first());
    if (!window)
        return 1;
    picker->attach(&engine, window);
    qCInfo(hostLog).noquote() << "window" << window->title();

    state.start();
    return app.exec();
}
