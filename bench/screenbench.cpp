// What one progress redraw costs the launcher's screen: the real LauncherScreen on a real controller
// state in the downloading stage, with the account's data, the world line and a devlog strip. For one
// progress step (the bytes shown move) and one rate tick it prints the binding expressions the step
// notifies (the QML receivers of each change signal the state emits during the step), then the mean
// time of many such steps (bindings only) and what that is at ten redraws a second as a share of one
// core. The devlog strip's post list shows whether a step evaluates bindings that have nothing to do
// with the progress line. With --seconds, the screen is also driven as a download drives it (ten
// steps and one tick a second, drawn) and the process's CPU time is set against the same time idle.
//
//     QT_QPA_PLATFORM=offscreen build/release/bench/quenholt-screenbench [--steps N] [--seconds S]

#include "controller/launchercontroller.h"
#include "controller/testplatform.h"
#include "support/memorystore.h"
#include "ui/sampleaccount.h"
#include "ui/screentexts.h"
#include "ui/uisetup.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <ctime>
#include <memory>
#include <vector>

namespace {

using quenholt::LauncherController;

// The controller as a download leaves it, with everything the screen shows beside the progress line.
void showDownloading(LauncherController& state)
{
    state.setStage(LauncherController::Stage::downloading);
    quenholt::test::sampleAccount().showIn(*state.account(), *state.worldLine());
    QList<quenholt::NewsPost> posts;
    for (int i = 1; i <= 4; ++i)
        posts.append(quenholt::NewsPost{QString(), QStringLiteral("Devlog post %1").arg(i),
                                        QStringLiteral("2026-12-1%1").arg(i), std::nullopt,
                                        QUrl(QStringLiteral("https://example.com/devlog/%1").arg(i))});
    state.newsFeed()->setNews(std::move(posts));
    state.progress()->setTotal(2'000'000'000);
    state.progress()->setFiles(1, 120);
    state.redraw();
}

// One progress step as the installer's report leads to it: the bytes in and, once the redraw clock
// allows, the bytes shown.
void progressStep(LauncherController& state, std::int64_t done)
{
    state.progress()->setDone(done);
    state.progress()->setShownDone(done);
    state.redraw();
}

// One tick of the rate clock: a new estimate.
void rateTick(LauncherController& state, double bytesPerSecond)
{
    state.progress()->setEstimate(quenholt::SpeedEstimate{bytesPerSecond, std::chrono::seconds(90)});
    state.redraw();
}

} // namespace

namespace {

// The state and the parts it owns, whose change signals the screen's bindings listen to.
std::vector<QObject*> stateObjects(LauncherController& state)
{
    std::vector<QObject*> objects{&state};
    for (QObject* child : state.children())
        objects.push_back(child);
    return objects;
}

// QObject::receivers is protected; a member pointer taken through a subclass reaches it on any object.
struct ReceiverCount : QObject {
    static int of(const QObject& object, const QMetaMethod& signal)
    {
        const QByteArray name = QByteArray::number(QSIGNAL_CODE) + signal.methodSignature();
        return (object.*(&ReceiverCount::receivers))(name.constData());
    }
};

struct Count {
    int emitted = 0;
    int receivers = 0;
    QStringList names;
};

// Runs `step` and counts the signals of the state's objects it emitted and their receivers (binding
// expressions; nothing else listens here).
template <typename Step> Count countNotified(LauncherController& state, Step step)
{
    struct Watched {
        QObject* object;
        QMetaMethod signal;
        int receivers;
        std::unique_ptr<QSignalSpy> spy;
    };
    std::vector<Watched> watched;
    for (QObject* object : stateObjects(state)) {
        const QMetaObject* meta = object->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                // Counted before the spy's own connection is made.
                watched.push_back(
                    Watched{object, meta->method(i), ReceiverCount::of(*object, meta->method(i)), nullptr});
    }
    for (Watched& w : watched)
        w.spy = std::make_unique<QSignalSpy>(w.object, w.signal);
    step();
    Count count;
    for (const Watched& w : watched)
        if (w.spy->size() > 0) {
            count.emitted += int(w.spy->size());
            count.receivers += int(w.spy->size()) * w.receivers;
            count.names.append(QString::fromLatin1(w.object->metaObject()->className()) + QStringLiteral("::") +
                               QString::fromLatin1(w.signal.name()) + QStringLiteral("(") +
                               QString::number(w.receivers) + QStringLiteral(")"));
        }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int steps = 2000;
    int seconds = 0;
    const QStringList arguments = app.arguments();
    if (const auto at = arguments.indexOf(QStringLiteral("--steps")); at > 0 && at + 1 < arguments.size())
        steps = arguments[at + 1].toInt();
    if (const auto at = arguments.indexOf(QStringLiteral("--seconds")); at > 0 && at + 1 < arguments.size())
        seconds = arguments[at + 1].toInt();
    QTextStream out(stdout);

    quenholt::ui::applyTheme(app);
    QTemporaryDir dir;
    quenholt::ControllerParts parts;
    parts.platform = std::make_shared<quenholt::test::TestPlatform>(dir.path());
    parts.secureStore = std::make_shared<quenholt::test::MemoryStore>();
    LauncherController state(std::move(parts));
    quenholt::ui::ScreenTexts texts(state.texts());
    showDownloading(state);

    QQmlEngine engine;
    quenholt::ui::prepareEngine(engine);
    engine.rootContext()->setContextProperty(QStringLiteral("screenController"), &state);
    engine.rootContext()->setContextProperty(QStringLiteral("screenTexts"), &texts);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Window\nimport Quenholt.Ui\n"
                      "Window { width: 1280; height: 800; visible: true\n"
                      "  LauncherScreen { anchors.fill: parent; controller: screenController; texts: screenTexts } }\n",
                      QUrl(QStringLiteral("qrc:/bench/Screen.qml")));
    std::unique_ptr<QObject> window(component.create());
    if (!window) {
        out << component.errorString() << Qt::endl;
        return 1;
    }
    app.processEvents();

    // The carousel's post list is a script array: each evaluation of its binding announces a new one.
    QObject* carousel = window->findChild<QObject*>(QStringLiteral("newsCarousel"));
    if (!carousel) {
        out << "no devlog strip shown" << Qt::endl;
        return 1;
    }
    QSignalSpy postsEvaluated(carousel, SIGNAL(postsChanged()));

    std::int64_t done = 1'000'000;
    const Count progress = countNotified(state, [&] { progressStep(state, done += 1'000'000); });
    out << "progress step: " << progress.emitted << " signals, " << progress.receivers
        << " binding expressions notified: " << progress.names.join(QStringLiteral(" ")) << Qt::endl;
    out << "               devlog post list evaluated " << postsEvaluated.size() << " times" << Qt::endl;
    const Count tick = countNotified(state, [&] { rateTick(state, 12'500'000.0); });
    out << "rate tick:     " << tick.emitted << " signals, " << tick.receivers
        << " binding expressions notified: " << tick.names.join(QStringLiteral(" ")) << Qt::endl;

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < steps; ++i)
        progressStep(state, done += 1'000'000);
    const double microseconds = double(timer.nsecsElapsed()) / 1000.0 / steps;
    out << "progress step, mean of " << steps << ": " << QString::number(microseconds, 'f', 1)
        << " us (at 10 a second: " << QString::number(microseconds * 10 / 1e6 * 100, 'f', 3)
        << "% of a core, bindings only, no drawing)" << Qt::endl;

    // The screen as a download drives it, drawn: ten progress steps and one rate tick a second for
    // `seconds`, against the same time with the screen left alone; the process's CPU time of each.
    const auto cpuDuring = [&](bool driven) {
        QTimer steps;
        QTimer ticks;
        QObject::connect(&steps, &QTimer::timeout, &state, [&] { progressStep(state, done += 1'000'000); });
        QObject::connect(&ticks, &QTimer::timeout, &state,
                         [&] { rateTick(state, 12'000'000.0 + double(done % 1'000'000)); });
        if (driven) {
            steps.start(quenholt::ProgressPart::redrawInterval);
            ticks.start(quenholt::ProgressPart::tickPeriod);
        }
        QEventLoop loop;
        QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
        const std::clock_t before = std::clock();
        loop.exec();
        return double(std::clock() - before) / CLOCKS_PER_SEC;
    };
    if (seconds > 0) {
        const double idle = cpuDuring(false);
        const double driven = cpuDuring(true);
        out << "drawn for " << seconds << " s: " << QString::number(driven, 'f', 3) << " s CPU driven, "
            << QString::number(idle, 'f', 3) << " s idle: the screen adds "
            << QString::number((driven - idle) / seconds * 100, 'f', 2) << "% of a core" << Qt::endl;
    }
    return 0;
}
