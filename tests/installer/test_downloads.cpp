// Downloads of whole files and deltas from the development service over loopback: retries, the
// checks of length and hash, the partial file, the execute bit, the worker pool and the one-at-a-time
// queue.

#include "blobs.h"

#include <QCoroTimer>
#include <QTest>

#include <memory>
#include <vector>

using namespace quenholt;
using namespace quenholt::test;

namespace {

// Makes the service misbehave for a blob: for its n-th request only, or for all when n is 0.
// "long" and "flipped" stream the blob with one byte more or one byte changed; "short" announces
// and sends one byte less; "cut" announces the whole blob and breaks off after 1,000 bytes; "stall"
// stops sending after 1,000 bytes for far longer than the gap limit; a number is that status.
void arrange(devserver::DevServer& server, const std::string& path, const QString& kind, const QByteArray& content,
             int n)
{
    using devserver::BodyFault;
    std::optional<BodyFault> fault;
    std::optional<devserver::CannedAnswer> canned;
    if (kind == u"real")
        return;
    if (kind == u"long")
        fault = BodyFault{BodyFault::Kind::extraByte};
    else if (kind == u"flipped")
        fault = BodyFault{BodyFault::Kind::flipByte, content.size() / 2};
    else if (kind == u"cut")
        fault = BodyFault{BodyFault::Kind::endEarly, 1000};
    else if (kind == u"stall")
        fault = BodyFault{BodyFault::Kind::stall, 1000, std::chrono::minutes(10)};
    else if (kind == u"short")
        canned =
            devserver::CannedAnswer{200, content.left(content.size() - 1).toStdString(), "application/octet-stream"};
    else
        canned = devserver::CannedAnswer{kind.toInt(), "{}"};
    if (fault && n > 0)
        server.breakBodyNth(path, n, *fault);
    else if (fault)
        server.breakBody(path, *fault);
    else if (n > 0)
        server.answerNth(path, n, *canned);
    else
        server.answer(path, *canned);
}

QByteArray contentOf(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 7) % 26);
    return bytes;
}

QCoro::Task<void> pause(int ms)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
}

// A fetch for fetchAll tests: records starts and ends, takes a little while, and fails for one item.
struct FetchLog {
    std::vector<QString> started;
    std::vector<QString> ended;
    int running = 0;
    int mostAtOnce = 0;
    QString failing;
};

QCoro::Task<void> loggedFetch(std::shared_ptr<FetchLog> log, PatchFile item)
{
    log->started.push_back(item.path);
    log->mostAtOnce = std::max(log->mostAtOnce, ++log->running);
    co_await pause(int(item.size));
    --log->running;
    log->ended.push_back(item.path);
    if (item.path == log->failing)
        throw PatchException(PatchFailure::corrupt);
}

QCoro::Task<bool> loggedTask(std::shared_ptr<FetchLog> log, QString name, bool fail)
{
    log->started.push_back(name);
    log->mostAtOnce = std::max(log->mostAtOnce, ++log->running);
    co_await pause(20);
    --log->running;
    log->ended.push_back(name);
    if (fail)
        throw FileSystemError("failed on purpose");
    co_return true;
}

} // namespace

class TestDownloads : public QObject {
    Q_OBJECT

    std::unique_ptr<ReleaseFixture> f;

    QString target(const QString& path) const { return f->gameFolder() + u'/' + path; }

private slots:
    void init() { f = std::make_unique<ReleaseFixture>(); }
    void cleanup() { f.reset(); }

    // What arrives decides the outcome; the file at the final path is either its old content or the
    // complete, checked new one, and no partial file is left behind.
    void download_data()
    {
        QTest::addColumn<QString>("first");  // the first answer
        QTest::addColumn<QString>("later");  // every answer after it
        QTest::addColumn<QString>("ending"); // of the whole download
        QTest::addColumn<int>("requests");
        QTest::newRow("the blob") << "real"
                                  << "real"
                                  << "ok" << 1;
        QTest::newRow("one byte too long") << "long"
                                           << "long"
                                           << "PatchFailure.corrupt" << 3;
        QTest::newRow("one byte short") << "short"
                                        << "short"
                                        << "PatchFailure.corrupt" << 3;
        QTest::newRow("one byte flipped") << "flipped"
                                          << "flipped"
                                          << "PatchFailure.corrupt" << 3;
        QTest::newRow("flipped once, then right") << "flipped"
                                                  << "real"
                                                  << "ok" << 2;
        QTest::newRow("not found") << "404"
                                   << "404"
                                   << "PatchFailure.unavailable" << 3;
        QTest::newRow("stalls mid-body") << "stall"
                                         << "stall"
                                         << "PatchFailure.unavailable" << 3;
        QTest::newRow("stalls once, then right") << "stall"
                                                 << "real"
                                                 << "ok" << 2;
        QTest::newRow("server error once") << "500"
                                           << "real"
                                           << "ok" << 2;
        QTest::newRow("unauthorised") << "401"
                                      << "401"
                                      << "PatchFailure.unauthorised" << 1;
        QTest::newRow("unauthorised on the second attempt") << "short"
                                                            << "401"
                                                            << "PatchFailure.unauthorised" << 2;
    }
    void download()
    {
        QFETCH(QString, first);
        QFETCH(QString, later);
        QFETCH(QString, ending);
        QFETCH(int, requests);
        const QByteArray content = contentOf(3000);
        const PatchFile file = putFile(*f, QStringLiteral("data/pack.bin"), content);
        writeFile(target(file.path), "old content");
        const std::string served = ReleaseFixture::servedPath(QStringLiteral("blobs/") + file.sha256);
        arrange(*f->server, served, later, content, 0);
        arrange(*f->server, served, first, content, 1);

        PatcherOptions options;
        options.timeout = std::chrono::milliseconds(400); // the gap limit a stall runs into
        auto patcher = f->patcher(options);
        std::vector<std::int64_t> counts;
        int checks = 0;
        const auto outcome = await(PatcherAccess::download(
            *patcher, file, [&](std::int64_t n) { counts.push_back(n); }, [&] { ++checks; }));

        QCOMPARE(endingOf(outcome), ending.toStdString());
        QCOMPARE(f->server->seen(served).size(), std::size_t(requests));
        QCOMPARE(readFile(target(file.path)), ending == u"ok" ? content : QByteArray("old content"));
        QVERIFY(!QFileInfo::exists(target(file.path) + QStringLiteral(".part")));
        // Every count stays within the file; each retry starts again from 0.
        QVERIFY(std::all_of(counts.begin(), counts.end(), [&](std::int64_t n) { return n <= file.size; }));
        const auto restarts = std::count(counts.begin(), counts.end(), 0);
        QCOMPARE(restarts, requests - 1);
        if (ending == u"ok")
            QCOMPARE(counts.back(), file.size);
    }

    // A body that breaks off fails every attempt. Qt's client may send the request again by itself
    // when the server closes the connection, and then hands on both bodies as one: the length check
    // turns that into corrupt instead of unavailable, and either way nothing is installed.
    void aBrokenOffBodyInstallsNothing()
    {
        const QByteArray content = contentOf(3000);
        const PatchFile file = putFile(*f, QStringLiteral("cut.bin"), content);
        writeFile(target(file.path), "old content");
        const std::string served = ReleaseFixture::servedPath(QStringLiteral("blobs/") + file.sha256);
        arrange(*f->server, served, QStringLiteral("cut"), content, 0);
        auto patcher = f->patcher();
        const auto outcome = await(PatcherAccess::download(
            *patcher, file, [](std::int64_t) {}, [] {}));
        const std::string ending = endingOf(outcome);
        QVERIFY2(ending == "PatchFailure.unavailable" || ending == "PatchFailure.corrupt", ending.c_str());
        QVERIFY(f->server->seen(served).size() >= 3);
        QCOMPARE(readFile(target(file.path)), QByteArray("old content"));
        QVERIFY(!QFileInfo::exists(target(file.path) + QStringLiteral(".part")));
    }

    void downloadsAnEmptyFile()
    {
        const PatchFile file = putFile(*f, QStringLiteral("empty"), QByteArray());
        auto patcher = f->patcher();
        std::vector<std::int64_t> counts;
        int checks = 0;
        const auto outcome = await(PatcherAccess::download(
            *patcher, file, [&](std::int64_t n) { counts.push_back(n); }, [&] { ++checks; }));
        QCOMPARE(endingOf(outcome), std::string("ok"));
        QVERIFY(QFileInfo(target(file.path)).isFile());
        QCOMPARE(QFileInfo(target(file.path)).size(), 0);
        QVERIFY(counts.empty());
        QCOMPARE(checks, 1);
    }

    void makesAnExecutableRunnable()
    {
        const PatchFile file = putFile(*f, QStringLiteral("bin/veldspire"), "#!/bin/sh\nexit 0\n", true);
        auto patcher = f->patcher();
        const auto outcome = await(PatcherAccess::download(
            *patcher, file, [](std::int64_t) {}, [] {}));
        QCOMPARE(endingOf(outcome), std::string("ok"));
        QVERIFY(QFileInfo(target(file.path)).permissions().testFlag(QFileDevice::ExeOwner));
        QVERIFY(QFileInfo(target(file.path)).permissions().testFlag(QFileDevice::ReadOwner));
    }

    // No answer within the limit ends the attempt like a stalled body does.
    void aLateAnswerIsRetried()
    {
        const QByteArray content = contentOf(2000);
        const PatchFile file = putFile(*f, QStringLiteral("late"), content);
        const std::string served = ReleaseFixture::servedPath(QStringLiteral("blobs/") + file.sha256);
        f->server->answerNth(served, 1,
                             devserver::CannedAnswer{200, content.toStdString(), "application/octet-stream",
                                                     std::chrono::milliseconds(3000)});
        PatcherOptions options;
        options.timeout = std::chrono::milliseconds(300);
        auto patcher = f->patcher(options);
        const auto outcome = await(PatcherAccess::download(
            *patcher, file, [](std::int64_t) {}, [] {}));
        QCOMPARE(endingOf(outcome), std::string("ok"));
        QCOMPARE(f->server->seen(served).size(), std::size_t(2));
        QCOMPARE(readFile(target(file.path)), content);
    }

    void refusesAnEscapingPath()
    {
        PatchFile file = putFile(*f, QStringLiteral("x"), "x");
        file.path = QStringLiteral("../outside");
        auto patcher = f->patcher();
        const auto outcome = await(PatcherAccess::download(
            *patcher, file, [](std::int64_t) {}, [] {}));
        QCOMPARE(endingOf(outcome), std::string("PatchFailure.unsafePath"));
        QVERIFY(!QFileInfo::exists(f->dir.filePath(QStringLiteral("outside"))));
    }

    // A delta is collected only up to its exact size.
    void getLimited_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("ending"); // "bytes", "nothing", or a failure
        QTest::newRow("exact") << "real"
                               << "bytes";
        QTest::newRow("too long") << "long"
                                  << "nothing";
        QTest::newRow("one byte short") << "short"
                                        << "nothing";
        QTest::newRow("broken off") << "cut"
                                    << "nothing";
        QTest::newRow("stalls") << "stall"
                                << "nothing";
        QTest::newRow("not found") << "404"
                                   << "PatchFailure.unavailable";
        QTest::newRow("unauthorised") << "401"
                                      << "PatchFailure.unauthorised";
    }
    void getLimited()
    {
        QFETCH(QString, answer);
        QFETCH(QString, ending);
        const QByteArray content = contentOf(5000);
        const PatchFile blob = putFile(*f, QStringLiteral("delta"), content);
        const QString path = QStringLiteral("blobs/") + blob.sha256;
        arrange(*f->server, ReleaseFixture::servedPath(path), answer, content, 0);
        PatcherOptions options;
        options.timeout = std::chrono::milliseconds(400);
        auto patcher = f->patcher(options);
        std::int64_t counted = 0;
        const auto outcome =
            await(PatcherAccess::getLimited(*patcher, path, content.size(), [&](std::int64_t n) { counted = n; }));
        if (ending == u"bytes") {
            QVERIFY(outcome.ok());
            QCOMPARE(outcome.value->value(), content);
            QCOMPARE(counted, std::int64_t(content.size()));
        } else if (ending == u"nothing") {
            QVERIFY(outcome.ok());
            QVERIFY(!outcome.value->has_value());
            QVERIFY(counted <= content.size());
        } else {
            QCOMPARE(endingOf(outcome), ending.toStdString());
        }
    }

    void fetchAllWorkers_data()
    {
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("workers");
        QTest::addColumn<int>("mostAtOnce");
        QTest::newRow("more workers than items") << 2 << 6 << 2;
        QTest::newRow("fewer workers than items") << 7 << 3 << 3;
        QTest::newRow("one worker") << 4 << 1 << 1;
        QTest::newRow("no workers asked for: one") << 3 << 0 << 1;
        QTest::newRow("no items") << 0 << 6 << 0;
    }
    void fetchAllWorkers()
    {
        QFETCH(int, items);
        QFETCH(int, workers);
        QFETCH(int, mostAtOnce);
        std::vector<PatchFile> list;
        list.reserve(std::size_t(items));
        for (int i = 0; i < items; ++i)
            list.push_back(PatchFile{QString::number(i), 20, QString(), std::nullopt, false});
        auto log = std::make_shared<FetchLog>();
        const auto outcome = await(PatcherAccess::fetchAll(
            list, [log](PatchFile item) { return loggedFetch(log, std::move(item)); }, workers));
        QVERIFY(outcome.ok());
        QCOMPARE(log->mostAtOnce, mostAtOnce);
        QCOMPARE(int(log->ended.size()), items);
        // Items are taken in list order.
        for (int i = 0; i < items; ++i)
            QCOMPARE(log->started[i], QString::number(i));
    }

    // After a failure no new item starts; those already running finish; the first failure is the
    // one that comes out.
    void fetchAllStopsAtTheFirstFailure()
    {
        std::vector<PatchFile> list;
        // Item 2 fails quickly while items 0 and 1 are still running.
        const int lengths[10] = {200, 300, 10, 50, 50, 50, 50, 50, 50, 50};
        list.reserve(10);
        for (int i = 0; i < 10; ++i)
            list.push_back(PatchFile{QString::number(i), lengths[i], QString(), std::nullopt, false});
        auto log = std::make_shared<FetchLog>();
        log->failing = QStringLiteral("2");
        const auto outcome = await(PatcherAccess::fetchAll(
            list, [log](PatchFile item) { return loggedFetch(log, std::move(item)); }, 3));
        QCOMPARE(endingOf(outcome), std::string("PatchFailure.corrupt"));
        QCOMPARE(log->started, (std::vector<QString>{"0", "1", "2"}));
        QCOMPARE(log->ended, (std::vector<QString>{"2", "0", "1"}));
    }

    // Tasks given to one Patcher never overlap, run in the order given, and a failing one does not
    // stop those after it.
    void oneAtATime()
    {
        auto patcher = f->patcher();
        auto log = std::make_shared<FetchLog>();
        auto first = PatcherAccess::oneAtATime(*patcher, [log] { return loggedTask(log, QStringLiteral("a"), false); });
        auto second = PatcherAccess::oneAtATime(*patcher, [log] { return loggedTask(log, QStringLiteral("b"), true); });
        auto third = PatcherAccess::oneAtATime(*patcher, [log] { return loggedTask(log, QStringLiteral("c"), false); });
        const auto a = await(std::move(first));
        const auto b = await(std::move(second));
        const auto c = await(std::move(third));
        QVERIFY(a.ok());
        QVERIFY(b.errorAs<FileSystemError>().has_value());
        QVERIFY(c.ok());
        QCOMPARE(log->mostAtOnce, 1);
        QCOMPARE(log->started, (std::vector<QString>{"a", "b", "c"}));
    }

    // A delta whose result fails its check, or that can't be fetched, answers false and leaves the
    // old file and no partial file; an unauthorised answer ends the update.
    void patch_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("ending"); // "true", "false", or a failure
        QTest::addColumn<int>("requests");
        QTest::newRow("applies") << "good"
                                 << "true" << 1;
        QTest::newRow("result fails its hash") << "wrong result"
                                               << "false" << 1;
        QTest::newRow("delta not found") << "404"
                                         << "false" << 1;
        QTest::newRow("delta cut short, twice") << "short"
                                                << "false" << 2;
        QTest::newRow("unauthorised") << "401"
                                      << "PatchFailure.unauthorised" << 1;
        QTest::newRow("source missing") << "no source"
                                        << "false" << 1;
    }
    void patch()
    {
        QFETCH(QString, kind);
        QFETCH(QString, ending);
        QFETCH(int, requests);
        const QByteArray old = contentOf(400);
        const QByteArray tail("and a new ending");
        const QByteArray wanted = kind == u"wrong result" ? old + "and a new endinG" : old + tail;
        const PatchDelta delta = putDelta(*f, old, appendingDelta(old.size(), tail));
        PatchFile file{QStringLiteral("data/grown"), wanted.size(), sha256Of(wanted), delta, false};
        if (kind != u"no source")
            writeFile(target(QStringLiteral("data/old")), old);
        const std::string served = ReleaseFixture::servedPath(QStringLiteral("blobs/") + delta.sha256);
        if (kind == u"404" || kind == u"401")
            f->server->answer(served, devserver::CannedAnswer{kind.toInt(), "{}"});
        if (kind == u"short")
            f->server->answer(served, devserver::CannedAnswer{200, "short", "application/octet-stream"});

        auto patcher = f->patcher();
        int checks = 0;
        const auto outcome = await(PatcherAccess::patch(
            *patcher, file, QStringLiteral("data/old"), [](std::int64_t) {}, [&] { ++checks; }));
        if (ending.startsWith(u"PatchFailure"))
            QCOMPARE(endingOf(outcome), ending.toStdString());
        else
            QCOMPARE(outcome.value, std::optional<bool>(ending == u"true"));
        QCOMPARE(f->server->seen(served).size(), std::size_t(requests));
        QVERIFY(!QFileInfo::exists(target(file.path) + QStringLiteral(".part")));
        if (ending == u"true") {
            QCOMPARE(readFile(target(file.path)), wanted);
            QCOMPARE(checks, 1);
        } else {
            QVERIFY(!QFileInfo::exists(target(file.path)));
        }
    }
};

QTEST_GUILESS_MAIN(TestDownloads)
#include "test_downloads.moc"
