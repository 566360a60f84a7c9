// Carrying out an update plan against the development service over loopback: progress arithmetic,
// the order of the two passes, stale files, and the installed index written last.

#include "blobs.h"

#include <QTest>

#include <memory>
#include <utility>
#include <vector>

using namespace quenholt;
using namespace quenholt::test;

namespace {

using Progress = std::pair<std::int64_t, std::int64_t>;
using FileReport = std::pair<int, int>;

// Builds update plans by hand, runs them through a Patcher, and compares what it reported, asked
// the service for and left on disk with what the plan called for. Contents go into the release
// root as blobs, planOf turns their entries into a plan, and a test then adds delta sources and
// stale paths. The callbacks write into a Reports by reference, so it must outlive the running
// task. Canned or held answers have to be set before the plan runs, because the first request may
// go out as soon as it starts.
struct Reports {
    std::vector<Progress> progress;
    std::vector<FileReport> files;
    int checks = 0;
};

// The bytes climb from `seed` and start over after 19, so bytesOf(100, 'a') is 'a' to 's' five
// times and then 'a' to 'e'. Another seed gives another first byte, and so another hash and
// another blob.
QByteArray bytesOf(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i % 19);
    return bytes;
}

Manifest manifestOf(std::vector<PatchFile> files)
{
    return manifestFor(QStringLiteral("2"), std::move(files));
}

// A plan that fetches every file of its manifest. The entries are copied in, so a file's delta has
// to be set before this call; setting it on the test's own PatchFile afterwards does not reach the
// plan.
UpdatePlan planOf(std::vector<PatchFile> files)
{
    UpdatePlan plan;
    // The manifest takes its copy first; the move on the next line leaves `files` without its
    // entries.
    plan.manifest = manifestOf(files);
    plan.files = std::move(files);
    return plan;
}

} // namespace

// A test calls apply() when it only needs the ending, and applying() when it has to act while the
// update is still running.
class TestApply : public QObject {
    Q_OBJECT

    std::unique_ptr<ReleaseFixture> f;

    QString target(const QString& path) const { return f->gameFolder() + u'/' + path; }

    // The three callbacks go in the order Patcher::apply takes them: the check, the file report,
    // the byte progress. They keep every call rather than the latest, so tests can compare whole
    // sequences.
    static QCoro::Task<void> applying(Patcher& patcher, UpdatePlan plan, Reports& reports)
    {
        return patcher.apply(
            std::move(plan), [&reports] { ++reports.checks; },
            [&reports](int number, int count) { reports.files.emplace_back(number, count); },
            [&reports](std::int64_t done, std::int64_t total) { reports.progress.emplace_back(done, total); });
    }
    Outcome<Done> apply(Patcher& patcher, UpdatePlan plan, Reports& reports)
    {
        return await(applying(patcher, std::move(plan), reports));
    }

    // The service logs and matches requests by served path, which begins with the system's name,
    // so a blob's bare address would not match there.
    std::string blobPath(const QString& sha256) const
    {
        return ReleaseFixture::servedPath(QStringLiteral("blobs/") + sha256);
    }

private slots:
    // Qt Test calls this before every test function and again for every data row, so no row sees
    // another's files, canned answers or request log.
    void init() { f = std::make_unique<ReleaseFixture>(); }
    void cleanup() { f.reset(); }

    void anUpToDatePlanOnlyWritesTheIndex()
    {
        auto patcher = f->patcher();
        Reports reports;
        const auto outcome = apply(*patcher, planOf({}), reports);
        QVERIFY(outcome.ok());
        QVERIFY(QFileInfo(f->gameFolder()).isDir());
        // With nothing to fetch there is still one report, 0 of 0, so a listener hears from an
        // empty update too.
        QCOMPARE(reports.progress, (std::vector<Progress>{{0, 0}}));
        QVERIFY(reports.files.empty());
        QVERIFY(QFileInfo::exists(PatcherAccess::indexFile(*patcher)));
        // The fixture clears its own sign-in from the log, so any request left here would be the
        // patcher's.
        QVERIFY(f->server->seen().empty());
    }

    void reportsFilesAndBytes_data()
    {
        QTest::addColumn<int>("downloadsAtOnce");
        QTest::addColumn<std::vector<FileReport>>("files");
        // A file's number is one more than the files already done when it starts. One at a time
        // gives 1, 2, 3; when all three start before any is done, each is number 1.
        QTest::newRow("one at a time") << 1 << std::vector<FileReport>{{1, 3}, {2, 3}, {3, 3}};
        QTest::newRow("six at once") << 6 << std::vector<FileReport>{{1, 3}, {1, 3}, {1, 3}};
    }
    void reportsFilesAndBytes()
    {
        QFETCH(int, downloadsAtOnce);
        QFETCH(std::vector<FileReport>, files);
        const UpdatePlan plan = planOf({putFile(*f, QStringLiteral("a"), bytesOf(100, 'a')),
                                        putFile(*f, QStringLiteral("b/b"), bytesOf(200, 'b')),
                                        putFile(*f, QStringLiteral("c"), bytesOf(300, 'c'))});
        PatcherOptions options;
        options.downloadsAtOnce = downloadsAtOnce;
        auto patcher = f->patcher(options);
        Reports reports;
        // Several at once: the answers wait until every file has been asked for, or a small file could
        // be done before the last one starts (and that one would rightly count as the second).
        const bool together = downloadsAtOnce > 1;
        std::vector<std::string> blobs;
        for (const PatchFile& file : plan.files)
            blobs.push_back(blobPath(file.sha256));
        // The hold has to be in place before the update starts, or a small answer could slip out
        // first.
        if (together) {
            for (const std::string& blob : blobs)
                f->server->holdAnswers(blob);
        }
        auto running = quenholt::test::detail::capture<void>(applying(*patcher, plan, reports));
        if (together) {
            // Waiting runs the event loop, which is what lets the update send its requests. All
            // three must show up while no answer has been let go, which also proves that they
            // really run at once.
            for (const std::string& blob : blobs)
                QVERIFY(QTest::qWaitFor([&] { return !f->server->seen(blob).empty(); }, 30'000));
            for (const std::string& blob : blobs)
                f->server->releaseAnswers(blob);
        }
        QVERIFY(QCoro::waitFor(std::move(running)).ok());
        // The total is known before the first byte: 100 + 200 + 300 = 600.
        QCOMPARE(reports.progress.front(), Progress(0, 600));
        QCOMPARE(reports.progress.back(), Progress(600, 600));
        // No download is retried here, so the count may never drop; only a retry takes bytes back.
        for (std::size_t i = 1; i < reports.progress.size(); ++i)
            QVERIFY(reports.progress[i].first >= reports.progress[i - 1].first);
        QCOMPARE(reports.files, files);
        // One check for each of the three files, however many run at once.
        QCOMPARE(reports.checks, 3);
        QCOMPARE(readFile(target(QStringLiteral("b/b"))), bytesOf(200, 'b'));
    }

    // A retry after 50 of 100 bytes takes those 50 back, and the total stays.
    void aRetryTakesItsBytesBack()
    {
        const QByteArray content = bytesOf(100, 'r');
        const PatchFile file = putFile(*f, QStringLiteral("r"), content);
        // Only the first request gets this short body, a success by its status but 50 bytes where
        // the manifest says 100. The second request gets the real blob.
        f->server->answerNth(blobPath(file.sha256), 1,
                             devserver::CannedAnswer{200, content.left(50).toStdString(), "application/octet-stream"});
        auto patcher = f->patcher();
        Reports reports;
        QVERIFY(apply(*patcher, planOf({file}), reports).ok());
        // The count returns to 0 before the second attempt, which starts from the first byte.
        // Without that step the end would read 150 of 100.
        QCOMPARE(reports.progress, (std::vector<Progress>{{0, 100}, {50, 100}, {0, 100}, {100, 100}}));
    }

    void aFailedDeltaFallsBackToTheWholeFile_data()
    {
        QTest::addColumn<qint64>("declared"); // the delta's size as the manifest gives it
        QTest::newRow("arrives whole, does not apply") << qint64(10);
        // Nothing may be set aside for a size before its bytes arrive: 10 TB could not be.
        QTest::newRow("declares 10^13 bytes") << qint64(10'000'000'000'000);
    }
    // A 10-byte delta for a 1,000-byte file that fails: the total grows by the whole file, the
    // delta's bytes stay counted, and the whole file adds its 1,000.
    void aFailedDeltaFallsBackToTheWholeFile()
    {
        QFETCH(qint64, declared);
        const QByteArray old = bytesOf(900, 'o');
        const QByteArray wanted = bytesOf(1000, 'n');
        writeFile(target(QStringLiteral("data/old")), old);
        const QByteArray garbage("0123456789"); // not a zlib stream
        PatchDelta delta = putDelta(*f, old, garbage);
        // Only the manifest's claim changes; the stored blob keeps its 10 bytes. In the second row
        // the download therefore ends far short of the declared size.
        delta.size = declared;
        PatchFile file = putFile(*f, QStringLiteral("data/new"), wanted);
        file.delta = delta;
        UpdatePlan plan = planOf({file});
        // Keyed by the new file's path, with the installed file its delta reads as the value.
        plan.deltaSources.insert(file.path, QStringLiteral("data/old"));

        auto patcher = f->patcher();
        Reports reports;
        const Outcome<Done> applied = apply(*patcher, plan, reports);
        QVERIFY2(applied.ok(), applied.errorText().c_str());
        QCOMPARE(reports.progress.front(), Progress(0, declared));
        QVERIFY(std::find(reports.progress.begin(), reports.progress.end(), Progress(10, declared)) !=
                reports.progress.end());
        // Once the delta has failed, its declared size gives way to the 10 bytes that really came,
        // plus the whole file: 10 + 1,000 = 1,010. In the second row the total thus falls from
        // 10^13.
        QVERIFY(std::find(reports.progress.begin(), reports.progress.end(), Progress(10, 1010)) !=
                reports.progress.end());
        QCOMPARE(reports.progress.back(), Progress(1010, 1010));
        QCOMPARE(readFile(target(file.path)), wanted);
        // The whole file is fetched once, so the fallback is not itself repeated.
        QCOMPARE(f->server->seen(blobPath(file.sha256)).size(), std::size_t(1));
    }

    // A file another file's delta reads is replaced only after that delta was applied.
    void aDeltaSourceIsReplacedLast()
    {
        const QByteArray oldA = bytesOf(300, 'A');
        writeFile(target(QStringLiteral("a")), oldA);
        const QByteArray newB = oldA + "b's own end";
        PatchFile b = putFile(*f, QStringLiteral("b"), newB);
        // The delta copies the 300 old bytes as one block and adds the 11 new ones, so it yields
        // the right `b` only while `a` still has its old content.
        b.delta = putDelta(*f, oldA, appendingDelta(oldA.size(), "b's own end"));
        const PatchFile a = putFile(*f, QStringLiteral("a"), bytesOf(50, 'z'));
        const PatchFile c = putFile(*f, QStringLiteral("c"), bytesOf(70, 'c'));
        // `a` is listed first on purpose: plan order alone would replace it before `b` is built.
        UpdatePlan plan = planOf({a, b, c});
        plan.deltaSources.insert(QStringLiteral("b"), QStringLiteral("a"));

        PatcherOptions options;
        // With room for all three at once, only the split into passes can hold `a` back.
        options.downloadsAtOnce = 6;
        auto patcher = f->patcher(options);
        Reports reports;
        QVERIFY(apply(*patcher, plan, reports).ok());
        QCOMPARE(readFile(target(QStringLiteral("b"))), newB);
        QCOMPARE(readFile(target(QStringLiteral("a"))), bytesOf(50, 'z'));
        // a's blob was asked for after b's delta and c, the first pass.
        std::vector<std::string> order;
        for (const auto& request : f->server->seen())
            order.push_back(request.path);
        QCOMPARE(order.back(), blobPath(a.sha256));
        QCOMPARE(order.size(), std::size_t(3));
        // The 311 bytes of `b` are not in the total, so it was built from its delta and did not
        // fall back to the whole file.
        QCOMPARE(reports.progress.back(), Progress(50 + b.delta->size + 70, 50 + b.delta->size + 70));
    }

    void deletesStaleFilesAndWritesTheIndexLast()
    {
        writeFile(target(QStringLiteral("old/gone.pak")), "stale");
        writeFile(target(QStringLiteral("kept.txt")), "not listed anywhere");
        const PatchFile file = putFile(*f, QStringLiteral("new.pak"), bytesOf(64, 'n'));
        UpdatePlan plan = planOf({file});
        // The second path was never there: a stale file that is already gone must not fail the
        // update.
        plan.stale = {QStringLiteral("old/gone.pak"), QStringLiteral("already/gone")};
        auto patcher = f->patcher();
        Reports reports;
        QVERIFY(apply(*patcher, plan, reports).ok());
        QVERIFY(!QFileInfo::exists(target(QStringLiteral("old/gone.pak"))));
        QVERIFY(QFileInfo(target(QStringLiteral("old"))).isDir()); // emptied folders stay
        QVERIFY(QFileInfo::exists(target(QStringLiteral("kept.txt"))));
        const auto index = await(PatcherAccess::readIndex(*patcher));
        QVERIFY(index.ok());
        // The index lists the new release's files alone, neither the stale path nor the unlisted
        // kept.txt.
        QCOMPARE(index.value->size(), std::size_t(1));
        QCOMPARE(q(index.value->at("new.pak").at("sha256").get<std::string>()), file.sha256);
    }

    // A stale path that names a file of the new release under another spelling (a folder link here,
    // as another case of a name is on a volume that ignores case) is not deleted with it.
    void aStaleAliasOfANewFileStays_data()
    {
        QTest::addColumn<QString>("stale");
        QTest::newRow("through a folder link") << "Data/a.bin";
        QTest::newRow("not normalised") << "data/./a.bin";
    }
    void aStaleAliasOfANewFileStays()
    {
        QFETCH(QString, stale);
        writeFile(target(QStringLiteral("data/a.bin")), "old");
        // The link's target is relative, so it resolves beside the link, inside the game folder.
        // Data/a.bin and data/a.bin are then one file, and deleting the first would remove the
        // content just installed.
        QVERIFY(QFile::link(QStringLiteral("data"), target(QStringLiteral("Data"))));
        // A stale file with no alias, to show that the deletions did run and a.bin was not spared
        // merely because they were skipped.
        writeFile(target(QStringLiteral("data/gone.bin")), "stale");
        const PatchFile file = putFile(*f, QStringLiteral("data/a.bin"), bytesOf(40, 'a'));
        UpdatePlan plan = planOf({file});
        plan.stale = {stale, QStringLiteral("data/gone.bin")};
        auto patcher = f->patcher();
        Reports reports;
        QVERIFY(apply(*patcher, plan, reports).ok());
        QCOMPARE(readFile(target(QStringLiteral("data/a.bin"))), bytesOf(40, 'a'));
        QVERIFY(!QFileInfo::exists(target(QStringLiteral("data/gone.bin")))); // a real stale file goes
    }

    // A file that can't be renamed into place (a folder with files in it holds its name) leaves no
    // partial file behind, fetched whole or rebuilt from its delta.
    void aFailedRenameLeavesNoPartialFile_data()
    {
        QTest::addColumn<bool>("byDelta");
        QTest::newRow("whole file") << false;
        QTest::newRow("from a delta") << true;
    }
    void aFailedRenameLeavesNoPartialFile()
    {
        QFETCH(bool, byDelta);
        const QByteArray old = bytesOf(120, 'o');
        writeFile(target(QStringLiteral("old")), old);
        // Makes `f` a folder that is not empty, which a rename cannot replace with a file.
        writeFile(target(QStringLiteral("f/inside")), "in the way");
        PatchFile file = putFile(*f, QStringLiteral("f"), old + "new");
        UpdatePlan plan = planOf({file});
        if (byDelta) {
            file.delta = putDelta(*f, old, appendingDelta(old.size(), "new"));
            // The first plan holds a copy of the entry without its delta, so it is built again.
            plan = planOf({file});
            plan.deltaSources.insert(QStringLiteral("f"), QStringLiteral("old"));
        }
        auto patcher = f->patcher();
        Reports reports;
        QCOMPARE(endingOf(apply(*patcher, plan, reports)), std::string("FileSystemError"));
        QVERIFY(!QFileInfo::exists(target(QStringLiteral("f.part"))));
        QCOMPARE(readFile(target(QStringLiteral("f/inside"))), QByteArray("in the way"));
    }

    // A failure leaves stale files, the index and the second pass alone.
    void aFailureLeavesTheRestAlone()
    {
        const QByteArray oldA = bytesOf(300, 'A');
        writeFile(target(QStringLiteral("a")), oldA);
        writeFile(target(QStringLiteral("stale")), "stale");
        // Written by hand so that there is an earlier index to compare with; its bytes must be the
        // same after the failure.
        writeFile(PatcherAccess::indexFile(*f->patcher()), "{\"version\":\"1\",\"files\":{}}");
        const QByteArray indexBefore = readFile(PatcherAccess::indexFile(*f->patcher()));
        const PatchFile broken = putFile(*f, QStringLiteral("broken"), bytesOf(80, 'x'));
        f->server->answer(blobPath(broken.sha256), devserver::CannedAnswer{404, "{}"});
        PatchFile b = putFile(*f, QStringLiteral("b"), oldA + "!");
        b.delta = putDelta(*f, oldA, appendingDelta(oldA.size(), "!"));
        const PatchFile a = putFile(*f, QStringLiteral("a"), bytesOf(10, 'q'));
        UpdatePlan plan = planOf({broken, a, b});
        // Being the source for `b` is what puts `a` in the second pass.
        plan.deltaSources.insert(QStringLiteral("b"), QStringLiteral("a"));
        plan.stale = {QStringLiteral("stale")};

        auto patcher = f->patcher();
        Reports reports;
        QCOMPARE(endingOf(apply(*patcher, plan, reports)), std::string("PatchFailure.unavailable"));
        QCOMPARE(readFile(target(QStringLiteral("a"))), oldA);    // the second pass never started
        QVERIFY(!QFileInfo::exists(target(QStringLiteral("b")))); // no item starts after a failure
        QVERIFY(QFileInfo::exists(target(QStringLiteral("stale"))));
        QCOMPARE(readFile(PatcherAccess::indexFile(*patcher)), indexBefore);
        QVERIFY(f->server->seen(blobPath(a.sha256)).empty());
    }

    void anEscapingStalePathFailsBeforeTheIndex()
    {
        const PatchFile file = putFile(*f, QStringLiteral("f"), bytesOf(5, 'f'));
        UpdatePlan plan = planOf({file});
        plan.stale = {QStringLiteral("../outside")};
        // The game folder lies directly in the fixture's folder, so ../outside names this very
        // file, and a wrong deletion would show.
        writeFile(f->dir.filePath(QStringLiteral("outside")), "not ours");
        auto patcher = f->patcher();
        Reports reports;
        QCOMPARE(endingOf(apply(*patcher, plan, reports)), std::string("PatchFailure.unsafePath"));
        QVERIFY(QFileInfo::exists(f->dir.filePath(QStringLiteral("outside"))));
        // The new file is already in place, so the stale path is refused after the downloads and
        // before the index is written.
        QCOMPARE(readFile(target(QStringLiteral("f"))), bytesOf(5, 'f'));
        QVERIFY(!QFileInfo::exists(PatcherAccess::indexFile(*patcher)));
    }

    // An unauthorised answer for a delta ends the update instead of falling back.
    void anUnauthorisedDeltaEndsTheUpdate()
    {
        const QByteArray old = bytesOf(200, 'o');
        writeFile(target(QStringLiteral("f")), old);
        PatchFile file = putFile(*f, QStringLiteral("f"), old + "new");
        file.delta = putDelta(*f, old, appendingDelta(old.size(), "new"));
        f->server->answer(blobPath(file.delta->sha256), devserver::CannedAnswer{401, "{}"});
        UpdatePlan plan = planOf({file});
        // The file is its own delta source: the new content is rebuilt from the installed copy at
        // the same path.
        plan.deltaSources.insert(QStringLiteral("f"), QStringLiteral("f"));
        auto patcher = f->patcher();
        Reports reports;
        QCOMPARE(endingOf(apply(*patcher, plan, reports)), std::string("PatchFailure.unauthorised"));
        // Asking for the whole file would only meet the same refusal, so its blob must never be
        // requested.
        QVERIFY(f->server->seen(blobPath(file.sha256)).empty());
        QCOMPARE(readFile(target(QStringLiteral("f"))), old);
    }
};

// Runs the tests under a QCoreApplication, which gives the network and the coroutines their event
// loop without needing a display.
QTEST_GUILESS_MAIN(TestApply)
#include "test_apply.moc"
