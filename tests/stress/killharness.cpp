// The kill harness: proves that the installer and the launcher's self-update survive being killed at
// any moment.
//
//   quenholt-killharness [--timed N] [--swap-timed N] [--writes N] [--lanes N] [--cap MB/s]
//                        [--seed S] [--work DIR] [--keep]
//
// It makes two game releases (A, and B with deltas against A, whole files, stale files and files left
// as they are) and publishes them with the real publisher, serves them with the development service
// on loopback behind a capped link (one per slot), and runs the child (killchild.cpp), which installs
// A into an empty folder and updates it to B with the launcher's own code. Each kill point runs the
// child once and kills its whole process group with SIGKILL, either at a moment drawn uniformly over
// the length of a clean run (--timed of them), or through the hook (killhook.cpp) right before or
// right after a given file operation: every rename of a partial file into place, every stale file
// deleted, the index opened and written, and --writes writes into partial files of whole files and of
// deltas. Then it checks that every file at a final path holds A's content, B's or nothing, and that
// the installed index vouches for no other bytes; runs the child again, which must succeed in one go;
// and checks that the folder is B byte for byte with nothing left behind but the index. Fetched bytes
// are counted at the links.
//
// The launcher's self-update gets the same: it is killed (--swap-timed moments, and before and after
// every rename), the next start runs the updater's clean-up, and the launcher's folder must then hold
// one whole bundle, the old or the new, and nothing else; the update run again must end with the new.
//
// Prints the figures; exits with 0 when every goal held (no wrong file, every run after a kill
// succeeded, every folder converged), 1 otherwise.

#include "killpoints.h"

#include "common/http.h"
#include "common/json.h"
#include "common/url.h"
#include "devserver/devserver.h"
#include "platform/launcherplatform.h"
#include "publish/launcherrelease.h"
#include "publish/release.h"
#include "publish/signingkey.h"
#include "self_update/bundlefixture.h"
#include "support/impairedlink.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <QCoroTask>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace quenholt;
using namespace quenholt::stress;

namespace {

const QString email = QStringLiteral("stress@veldspire.test");

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

std::unique_ptr<devserver::DevServer> startService(const QString& gameRoot, const QString& launcherRoot,
                                                   const QString& password)
{
    devserver::Options options;
    options.systemName = systemName;
    options.gameReleaseRoot = gameRoot.toStdString();
    options.launcherReleaseRoot = launcherRoot.toStdString();
    options.requestsPerAddressPerMinute = 0; // thousands of runs from one address
    options.accessTokenLifetime = std::chrono::hours(12);
    options.pbkdf2Iterations = 10;
    options.recordRequests = false;
    // One request per connection: a kept connection holds one of the service's few threads while it
    // idles, and the many runs side by side would wait for them.
    options.keepAlive = std::chrono::seconds(0);
    auto service = std::make_unique<devserver::DevServer>(options);
    service->start();
    service->createAccount(email.toStdString(), password.toStdString());
    return service;
}

QString signIn(devserver::DevServer& service, const QString& password)
{
    QNetworkAccessManager http;
    const Json body = Json{{"email", email.toStdString()}, {"password", password.toStdString()}};
    const QUrl address = resolveAddress(QUrl(QString::fromStdString(service.baseUrl())), QStringLiteral("auth/login"));
    const HttpResponse reply =
        QCoro::waitFor(httpPost(&http, address, toJsonBytes(body),
                                {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}}));
    if (reply.status != 200)
        fail(QStringLiteral("cannot sign in to the development service: HTTP %1").arg(reply.status));
    return toQString(parseJson(reply.body).at("accessToken").get<std::string>());
}

publish::ReleaseSummary publishGame(const QString& keyFile, const QString& from, const QString& to,
                                    const QString& version, bool withDeltas)
{
    publish::ReleaseOptions options;
    options.keyFile = keyFile;
    options.from = from;
    options.to = to;
    options.version = version;
    options.executable = QStringLiteral("bin/game");
    if (withDeltas)
        options.previous = to;
    return publish::publishRelease(options);
}

// `count` numbers spread evenly over 1..total.
std::vector<long> spread(long total, long count)
{
    std::vector<long> numbers;
    if (total <= 0)
        return numbers;
    count = std::min(count, total);
    for (long i = 0; i < count; ++i)
        numbers.push_back(1 + i * total / count);
    return numbers;
}

// Kill points at the operations a clean run made: before and after each one of `every` kinds, after
// `sampled` ones of the other kinds.
std::vector<KillPoint> targetedPoints(const std::map<std::string, long>& counts, const std::vector<std::string>& every,
                                      long sampled)
{
    std::vector<KillPoint> points;
    for (const auto& [kind, count] : counts) {
        const bool all = std::find(every.begin(), every.end(), kind) != every.end();
        for (const long n : spread(count, all ? count : sampled)) {
            for (const char* when : {"before", "after"}) {
                if (!all && std::string(when) == "before")
                    continue; // a write's "before" is the previous one's "after"
                points.push_back(KillPoint{std::nullopt, kind + ":" + std::to_string(n) + ":" + when});
            }
        }
    }
    return points;
}

std::vector<KillPoint> timedPoints(int count, double length, QRandomGenerator& random)
{
    std::vector<KillPoint> points;
    for (int i = 0; i < count; ++i)
        points.push_back(KillPoint{random.generateDouble() * length, std::nullopt});
    return points;
}

// Runs `work` for every point, the lanes side by side.
void runPoints(const std::vector<KillPoint>& points, const std::vector<Slot>& lanes,
               const std::function<void(const Slot&, const KillPoint&)>& work)
{
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::vector<std::thread> threads;
    for (const Slot& slot : lanes) {
        threads.emplace_back([&, slot] {
            for (std::size_t i; (i = next++) < points.size();) {
                work(slot, points[i]);
                const std::size_t done = ++finished;
                if (done % 50 == 0 || done == points.size()) {
                    std::printf("  %zu of %zu\n", done, points.size());
                    std::fflush(stdout);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

// Clean runs on every slot at once, as loaded as the kill points will be: their mean length.
double calibrate(const std::vector<Slot>& lanes, const std::function<bool(const Slot&, ChildRun&)>& clean,
                 std::map<std::string, long>& counts)
{
    std::vector<ChildRun> runs(lanes.size());
    std::vector<char> good(lanes.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < lanes.size(); ++i)
        threads.emplace_back([&, i] { good[i] = clean(lanes[i], runs[i]); });
    for (std::thread& thread : threads)
        thread.join();
    double total = 0;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        if (!good[i])
            return -1;
        total += runs[i].seconds;
    }
    for (const auto& [kind, count] : runs.front().counts)
        counts[kind] = count;
    return total / double(lanes.size());
}

void printCounts(const char* title, const std::map<std::string, long>& counts)
{
    std::printf("%s", title);
    for (const auto& [kind, count] : counts)
        std::printf(" %s %ld,", kind.c_str(), count);
    std::printf("\n");
}

struct Arguments {
    int timed = 360;
    int swapTimed = 60;
    long writes = 12;
    int lanes = 3;
    double cap = 6;
    quint32 seed = 15;
    QString work;
    bool keep = false;
};

Arguments parseArguments(const QCoreApplication& application)
{
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption timed(QStringLiteral("timed"), QStringLiteral("Kills at random moments."),
                                   QStringLiteral("N"), QStringLiteral("360"));
    const QCommandLineOption swapTimed(QStringLiteral("swap-timed"), QStringLiteral("Self-update kills at moments."),
                                       QStringLiteral("N"), QStringLiteral("60"));
    const QCommandLineOption writes(QStringLiteral("writes"), QStringLiteral("Kills among each kind of writes."),
                                    QStringLiteral("N"), QStringLiteral("12"));
    const QCommandLineOption lanes(QStringLiteral("lanes"), QStringLiteral("Kill points side by side."),
                                   QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption cap(QStringLiteral("cap"), QStringLiteral("Each slot's link, MB/s."),
                                 QStringLiteral("MB/s"), QStringLiteral("6"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the releases and moments."),
                                  QStringLiteral("S"), QStringLiteral("15"));
    const QCommandLineOption work(QStringLiteral("work"), QStringLiteral("Folder to work in (default: temporary)."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption keep(QStringLiteral("keep"), QStringLiteral("Keep the work folder."));
    parser.addOptions({timed, swapTimed, writes, lanes, cap, seed, work, keep});
    parser.process(application);
    Arguments arguments;
    arguments.timed = parser.value(timed).toInt();
    arguments.swapTimed = parser.value(swapTimed).toInt();
    arguments.writes = parser.value(writes).toLong();
    arguments.lanes = std::max(1, parser.value(lanes).toInt());
    arguments.cap = parser.value(cap).toDouble();
    arguments.seed = parser.value(seed).toUInt();
    arguments.work = parser.value(work);
    arguments.keep = parser.isSet(keep);
    return arguments;
}

int run(const Arguments& arguments)
{
    QElapsedTimer clock;
    clock.start();
    QTemporaryDir temporary;
    const QString work = arguments.work.isEmpty() ? temporary.path() : arguments.work;
    temporary.setAutoRemove(!arguments.keep && arguments.work.isEmpty());
    QDir().mkpath(work);
    const QDir dir(work);

    // The studio: a throw-away key, the two game releases and the two launcher bundles.
    const QString keyFile = dir.filePath(QStringLiteral("release.key"));
    QFile::remove(keyFile);
    const publish::SigningKey key = publish::SigningKey::generate();
    key.writeNew(keyFile);
    Scenario scenario;
    scenario.child = QUENHOLT_KILLCHILD;
    scenario.hook = QUENHOLT_KILLHOOK;
    scenario.key = key.publicKeyText();
    const QString sourceA = dir.filePath(QStringLiteral("source/A"));
    const QString sourceB = dir.filePath(QStringLiteral("source/B"));
    const qint64 sizeA = writeGameReleases(sourceA, sourceB, arguments.seed);
    scenario.releaseA = scanTree(sourceA);
    scenario.releaseB = scanTree(sourceB);
    const QString rootA = dir.filePath(QStringLiteral("releases/A"));
    const QString rootB = dir.filePath(QStringLiteral("releases/B"));
    removeFolder(rootA);
    removeFolder(rootB);
    publishGame(keyFile, sourceA, rootA, QStringLiteral("1.0.0"), false);
    publishGame(keyFile, sourceA, rootB, QStringLiteral("1.0.0"), false);
    const publish::ReleaseSummary b = publishGame(keyFile, sourceB, rootB, QStringLiteral("2.0.0"), true);

    const QString bundles = dir.filePath(QStringLiteral("bundles"));
    removeFolder(bundles);
    scenario.bundleA = bundles + QStringLiteral("/A/Quenholt Launcher.app");
    const QString bundleB = bundles + QStringLiteral("/B/Quenholt Launcher.app");
    if (!test::writeBundle(scenario.bundleA, QStringLiteral("1.11.3")) ||
        !test::writeBundle(bundleB, QStringLiteral("1.12.0")))
        fail(QStringLiteral("cannot write the launcher bundles"));
    const QString launcherRoot = dir.filePath(QStringLiteral("releases/launcher"));
    removeFolder(launcherRoot);
    publish::LauncherReleaseOptions launcher;
    launcher.keyFile = keyFile;
    launcher.bundle = bundleB;
    launcher.to = launcherRoot;
    launcher.version = QStringLiteral("1.12.0");
    publish::publishLauncherRelease(launcher);
    scenario.launcherA = scanTree(scenario.bundleA);
    scenario.launcherB = scanTree(bundleB); // signed by the publisher

    // The service: A's root and B's root each served by a development service of its own.
    const QString password = QString::number(QRandomGenerator::system()->generate64(), 36);
    const auto serviceA = startService(rootA, QString(), password);
    const auto serviceB = startService(rootB, launcherRoot, password);
    scenario.tokenA = signIn(*serviceA, password);
    scenario.tokenB = signIn(*serviceB, password);
    scenario.launcherRoot =
        resolveAddress(QUrl(QString::fromStdString(serviceB->baseUrl())), launcherReleaseRoot()).toString();

    test::ImpairedLinkSettings link;
    link.toClientBytesPerSecond = std::int64_t(arguments.cap * 1e6);
    std::vector<std::unique_ptr<test::ImpairedLink>> links;
    std::vector<Slot> lanes;
    for (int i = 0; i < arguments.lanes; ++i) {
        test::ImpairedLink* toA =
            links.emplace_back(std::make_unique<test::ImpairedLink>("127.0.0.1", std::uint16_t(serviceA->port()), link))
                .get();
        test::ImpairedLink* toB =
            links.emplace_back(std::make_unique<test::ImpairedLink>("127.0.0.1", std::uint16_t(serviceB->port()), link))
                .get();
        const auto root = [](std::uint16_t port) {
            return QStringLiteral("http://127.0.0.1:%1/").arg(port) + gameReleaseRoot();
        };
        Slot slot{dir.filePath(QStringLiteral("slot-%1").arg(i)), root(toA->port()), root(toB->port()),
                  [toA, toB] { return toA->counters().bytesToClient + toB->counters().bytesToClient; }};
        removeFolder(slot.folder);
        QDir().mkpath(slot.folder);
        lanes.push_back(slot);
    }

    int deltas = 0;
    int whole = 0;
    int unchanged = 0;
    for (const auto& [path, entry] : scenario.releaseB) {
        const auto old = scenario.releaseA.find(path);
        unchanged += old != scenario.releaseA.end() && old->second == entry;
    }
    int stale = 0;
    for (const auto& [path, entry] : scenario.releaseA)
        stale += scenario.releaseB.count(path) ? 0 : 1;
    deltas = b.deltas;
    whole = int(scenario.releaseB.size()) - unchanged - deltas;
    std::printf("Release A: %zu files, %.2f MB. Release B: %zu files: %d from deltas (%.0f KB), %d whole, %d "
                "unchanged; %d stale. Links capped at %.1f MB/s, %d lanes side by side.\n",
                scenario.releaseA.size(), sizeA / 1e6, scenario.releaseB.size(), deltas, b.deltaBytes / 1e3, whole,
                unchanged, stale, arguments.cap, arguments.lanes);
    std::fflush(stdout);

    Figures figures;
    QRandomGenerator random(arguments.seed);

    // The game.
    std::map<std::string, long> counts;
    const std::int64_t bytesBefore = lanes.front().bytesFetched();
    const double length = calibrate(
        lanes, [&](const Slot& slot, ChildRun& run) { return gameCleanRun(scenario, slot, run, figures); }, counts);
    if (length < 0) {
        for (const QString& note : figures.notes)
            std::printf("  %s\n", qPrintable(note));
        fail(QStringLiteral("the install and update failed without a kill"));
    }
    const std::int64_t clean = lanes.front().bytesFetched() - bytesBefore;
    std::printf("Clean run (install A, update B): %.2f s, %.2f MB fetched.\n", length, clean / 1e6);
    printCounts("  its file operations:", counts);
    std::vector<KillPoint> points = timedPoints(arguments.timed, length, random);
    const std::vector<KillPoint> targeted = targetedPoints(
        counts, {"fetch-rename", "delta-rename", "unlink", "part-unlink", "index-open", "index-write", "index-rename"},
        arguments.writes);
    points.insert(points.end(), targeted.begin(), targeted.end());
    std::printf("Game: %zu kill points (%d timed, %zu at file operations).\n", points.size(), arguments.timed,
                targeted.size());
    std::fflush(stdout);
    runPoints(points, lanes,
              [&](const Slot& slot, const KillPoint& point) { gameKillPoint(scenario, slot, point, clean, figures); });
    const int gamePoints = figures.killPoints;

    // The launcher's own update.
    std::map<std::string, long> swapCounts;
    const double swapLength = calibrate(
        lanes, [&](const Slot& slot, ChildRun& run) { return swapCleanRun(scenario, slot, run, figures); }, swapCounts);
    if (swapLength < 0) {
        for (const QString& note : figures.notes)
            std::printf("  %s\n", qPrintable(note));
        fail(QStringLiteral("the self-update failed without a kill"));
    }
    std::printf("Clean self-update: %.2f s.\n", swapLength);
    printCounts("  its file operations:", swapCounts);
    std::vector<KillPoint> swapPoints = timedPoints(arguments.swapTimed, swapLength, random);
    const std::vector<KillPoint> swapTargeted = targetedPoints(swapCounts, {"rename", "exchange", "fetch-rename"}, 6);
    swapPoints.insert(swapPoints.end(), swapTargeted.begin(), swapTargeted.end());
    std::printf("Self-update: %zu kill points (%d timed, %zu at file operations).\n", swapPoints.size(),
                arguments.swapTimed, swapTargeted.size());
    std::fflush(stdout);
    runPoints(swapPoints, lanes,
              [&](const Slot& slot, const KillPoint& point) { swapKillPoint(scenario, slot, point, figures); });

    std::printf("\nWhere the kills landed (step reported last, then the last file operation):\n");
    for (const auto& [where, count] : figures.where)
        std::printf("  %5d  %s\n", count, where.c_str());
    if (!figures.notes.isEmpty()) {
        std::printf("\nWhat went wrong (first %lld):\n", static_cast<long long>(figures.notes.size()));
        for (const QString& note : figures.notes)
            std::printf("  %s\n", qPrintable(note));
    }
    const int total = figures.killPoints;
    std::printf("\nKill points: %d (game %d, self-update %d); %d more ended before their moment and were not "
                "counted.\n",
                total, gamePoints, total - gamePoints, figures.missed);
    std::printf("Wrong files after a kill: %d. Index entries vouching for other bytes: %d.\n", figures.wrongFiles,
                figures.falseVouches);
    std::printf("Launcher not whole after the next start: %d.\n", figures.noWholeLauncher);
    std::printf("Runs after a kill that failed: %d. Folders not converged: %d. Files left behind: %d.\n",
                figures.failedConverging, figures.notConverged, figures.leftovers);
    std::printf("Bytes fetched again: %.2f MB in all, %.1f KB per game kill point (a clean run fetches %.2f MB).\n",
                figures.bytesAgain / 1e6, gamePoints ? figures.bytesAgain / 1e3 / gamePoints : 0.0, clean / 1e6);
    std::printf("Run time: %.0f s.\n", clock.elapsed() / 1e3);
    const bool held = figures.wrongFiles == 0 && figures.falseVouches == 0 && figures.noWholeLauncher == 0 &&
                      figures.failedConverging == 0 && figures.notConverged == 0 && figures.leftovers == 0;
    return held ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const Arguments arguments = parseArguments(application);
    try {
        return run(arguments);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quenholt-killharness: %s\n", error.what());
        return 2;
    }
}
