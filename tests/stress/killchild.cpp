// The kill harness's child: does what the launcher does, with the launcher's own code, until it ends
// or the harness kills it.
//
//   quenholt-killchild game --folder F --state S --root-a URL --root-b URL --key K
//       Installs release A into the game folder F and then updates it to release B (the access
//       tokens in QUENHOLT_STRESS_TOKEN_A and _B), each step as the launcher's update flow runs it:
//       the release pointer and manifest, the game folder's lock, the plan, the apply. The file S
//       records the last step that ended, so that a run after a kill goes on from there.
//   quenholt-killchild swap --app APP --home H --root URL --key K
//       The launcher's self-update: clean-up, release pointer, download and install (the swap).
//   quenholt-killchild start --app APP --home H --root URL --key K
//       What a launcher does with an interrupted self-update when it starts: the updater's clean-up.
//
// Exits with 0 when all went well, 1 with the failure on standard error otherwise. When the harness
// loaded its hook (killhook.cpp), each step is also reported on the hook's pipe as "phase <name>".

#include "common/failure.h"
#include "controller/gamefolderlock.h"
#include "installer/patcher.h"
#include "self_update/selfupdater.h"
#include "support/awaittask.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

using namespace quenholt;

namespace {

void phase(const char* name)
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    std::fprintf(stderr, "%6lld ms  %s\n", static_cast<long long>(clock.elapsed()), name); // to the child's log
    static const int events = [] {
        const char* fd = std::getenv("QUENHOLT_STRESS_EVENTS");
        return fd ? std::atoi(fd) : -1;
    }();
    if (events < 0)
        return;
    const std::string line = std::string("phase ") + name + "\n";
    if (::write(events, line.data(), line.size()) < 0)
        std::perror("phase report");
}

// Tells the hook, when it is loaded, which final paths the plan rebuilds from deltas.
void tellDeltaTargets(const Patcher& patcher, const UpdatePlan& plan)
{
    using Tell = void (*)(const char* const*, size_t);
    const auto tell = reinterpret_cast<Tell>(dlsym(RTLD_DEFAULT, "quenholt_killhook_deltas"));
    if (!tell)
        return;
    std::vector<QByteArray> paths;
    for (const PatchFile& file : plan.files) {
        if (file.delta && plan.deltaSources.contains(file.path))
            paths.push_back(QFile::encodeName(QDir::cleanPath(patcher.gameFolder + u'/' + file.path)));
    }
    std::vector<const char*> names;
    for (const QByteArray& path : paths)
        names.push_back(path.constData());
    tell(names.data(), names.size());
}

QCoro::Task<QString> fixedToken(QString token)
{
    co_return token;
}

// One step of the game: the launcher's update flow without its screen.
QCoro::Task<void> updateTo(QUrl root, QString folder, QString token, QString key, QString name)
{
    PatcherOptions options;
    options.downloadsAtOnce = 6; // the launcher's default
    options.releaseKey = key;
    Patcher patcher(
        root, nullptr, folder, [token] { return fixedToken(token); }, options);
    phase(qPrintable(QStringLiteral("latest-") + name));
    const Manifest manifest = co_await patcher.latest();
    const std::unique_ptr<QLockFile> lock = lockGameFolder(folder);
    phase(qPrintable(QStringLiteral("plan-") + name));
    const UpdatePlan plan = co_await patcher.plan(manifest);
    tellDeltaTargets(patcher, plan);
    phase(qPrintable(QStringLiteral("apply-") + name));
    if (!plan.isUpToDate())
        co_await patcher.apply(plan, {}, {}, {});
    patcher.close();
}

void recordStep(const QString& stateFile, const QByteArray& step)
{
    QSaveFile state(stateFile);
    if (!state.open(QIODevice::WriteOnly) || state.write(step) != step.size() || !state.commit())
        throw FileSystemError("cannot write " + stateFile.toStdString());
}

QCoro::Task<void> runGame(const QCommandLineParser& arguments)
{
    const QString folder = arguments.value(QStringLiteral("folder"));
    const QString stateFile = arguments.value(QStringLiteral("state"));
    const QString key = arguments.value(QStringLiteral("key"));
    QFile state(stateFile);
    const QByteArray done = state.open(QIODevice::ReadOnly) ? state.readAll() : QByteArray();
    if (done.isEmpty()) {
        co_await updateTo(QUrl(arguments.value(QStringLiteral("root-a"))), folder,
                          qEnvironmentVariable("QUENHOLT_STRESS_TOKEN_A"), key, QStringLiteral("A"));
        recordStep(stateFile, "A");
    }
    co_await updateTo(QUrl(arguments.value(QStringLiteral("root-b"))), folder,
                      qEnvironmentVariable("QUENHOLT_STRESS_TOKEN_B"), key, QStringLiteral("B"));
    recordStep(stateFile, "B");
    phase("done");
}

std::unique_ptr<SelfUpdater> updaterFor(const QCommandLineParser& arguments)
{
    const QDir home(arguments.value(QStringLiteral("home")));
    SelfUpdaterOptions options;
    options.releaseKey = arguments.value(QStringLiteral("key"));
    return std::make_unique<SelfUpdater>(
        home.filePath(QStringLiteral("launcher_update.txt")), QUrl(arguments.value(QStringLiteral("root"))),
        arguments.value(QStringLiteral("app")), home.filePath(QStringLiteral("LauncherUpdate")), options);
}

QCoro::Task<void> runSwap(const QCommandLineParser& arguments)
{
    const auto updater = updaterFor(arguments);
    phase("clean-up");
    co_await updater->cleanUp();
    phase("latest");
    const LauncherRelease release = co_await updater->latest();
    phase("download");
    const Manifest manifest = co_await updater->download(release.version, {}, {}, {});
    phase("install");
    co_await updater->install(manifest);
    updater->close();
    phase("done");
}

QCoro::Task<void> runStart(const QCommandLineParser& arguments)
{
    const auto updater = updaterFor(arguments);
    co_await updater->cleanUp();
    updater->close();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    for (const char* name : {"folder", "state", "root-a", "root-b", "key", "app", "home", "root"})
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    parser.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("game, swap or start"));
    parser.process(application);
    const QString mode = parser.positionalArguments().value(0);

    test::Outcome<test::Done> outcome;
    if (mode == u"game")
        outcome = test::await(runGame(parser));
    else if (mode == u"swap")
        outcome = test::await(runSwap(parser));
    else if (mode == u"start")
        outcome = test::await(runStart(parser));
    else {
        std::fprintf(stderr, "quenholt-killchild: unknown mode\n");
        return 2;
    }
    if (!outcome.ok()) {
        std::fprintf(stderr, "quenholt-killchild %s: %s\n", qPrintable(mode), outcome.errorText().c_str());
        return 1;
    }
    return 0;
}
