// The update plan: which files of a release need work, which installed files are stale, and which
// local file each delta is applied to.

#include "installertesting.h"

#include "platform/launcherplatform.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace quenholt;
using namespace quenholt::test;

namespace {

const QByteArray oldContent = "the old content";
const QByteArray newContent = "the new content, longer";
const QString deltaHash = QStringLiteral("d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1");

// The new version of `path`, with a delta of 6 bytes from the old content.
PatchFile changedWithDelta(const QString& path, std::int64_t size = newContent.size())
{
    PatchFile file = fileFor(path, newContent);
    file.size = size;
    file.delta = PatchDelta{hexSha256(oldContent), deltaHash, 6};
    return file;
}

Manifest manifestOf(std::vector<PatchFile> files)
{
    return Manifest{q(systemName), std::nullopt, QStringLiteral("2"), QStringLiteral("bin/game"), std::move(files)};
}

QStringList pathsOf(const std::vector<PatchFile>& files)
{
    QStringList paths;
    for (const PatchFile& file : files)
        paths.append(file.path);
    return paths;
}

} // namespace

class TestUpdatePlan : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Patcher> patcher;

    QString folder() const { return dir->filePath(QStringLiteral("game")); }
    QString inFolder(const QString& relative) const { return folder() + u'/' + relative; }

    // Installs the files as a complete update would: their content, then the index.
    void installRelease(const std::vector<std::pair<QString, QByteArray>>& files)
    {
        std::vector<PatchFile> listed;
        for (const auto& [path, content] : files) {
            writeFile(inFolder(path), content);
            listed.push_back(fileFor(path, content));
        }
        const auto written = await(PatcherAccess::writeIndex(*patcher, manifestOf(listed)));
        QVERIFY2(written.ok(), written.errorText().c_str());
    }
    void writeIndex(const Json& files)
    {
        writeFile(PatcherAccess::indexFile(*patcher), text(Json{{"version", "1"}, {"files", files}}));
    }
    UpdatePlan planFor(const Manifest& manifest)
    {
        const auto outcome = await(patcher->plan(manifest));
        if (!outcome.ok())
            qWarning("the plan failed: %s", outcome.errorText().c_str());
        return outcome.ok() ? *outcome.value : UpdatePlan{};
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(folder()));
        patcher = std::make_unique<Patcher>(QUrl(QStringLiteral("http://127.0.0.1:9/linux/")), nullptr, folder(),
                                            fixedToken(QString()));
    }
    void cleanup()
    {
        patcher.reset();
        dir.reset();
    }

    void anUnchangedInstallationIsUpToDate()
    {
        installRelease({{"bin/game", "run"}, {"data/a.pak", oldContent}});
        const Manifest manifest = manifestOf({fileFor("bin/game", "run"), fileFor("data/a.pak", oldContent)});
        const UpdatePlan plan = planFor(manifest);
        QVERIFY(plan.manifest == manifest);
        QVERIFY(plan.files.empty());
        QVERIFY(plan.stale.isEmpty());
        QVERIFY(plan.isUpToDate());
        QCOMPARE(plan.downloadBytes(), 0);
    }

    void filesTheReleaseNoLongerHasAreStale()
    {
        installRelease({{"z/old.pak", "z"}, {"bin/game", "run"}, {"b/old.pak", "b"}});
        const UpdatePlan plan = planFor(manifestOf({fileFor("bin/game", "run")}));
        QVERIFY(plan.files.empty());
        QCOMPARE(plan.stale, (QStringList{"z/old.pak", "b/old.pak"}));
        QVERIFY(!plan.isUpToDate());
        QCOMPARE(plan.downloadBytes(), 0);
    }

    // An install that ended after its last file but before its index (killed there): the check that
    // finds every file current writes the index, so that the next update knows its stale files.
    void aCheckThatHashedEveryFileWritesTheMissingIndex()
    {
        for (const auto& [path, content] : {std::pair{"bin/game", "run"}, {"old/gone.pak", "gone"}})
            writeFile(inFolder(path), content);
        const UpdatePlan first = planFor(manifestOf({fileFor("bin/game", "run"), fileFor("old/gone.pak", "gone")}));
        QVERIFY(first.isUpToDate());
        QVERIFY(QFileInfo::exists(PatcherAccess::indexFile(*patcher)));

        const UpdatePlan next = planFor(manifestOf({fileFor("bin/game", "run")}));
        QVERIFY(next.files.empty());
        QCOMPARE(next.stale, QStringList{"old/gone.pak"});
    }

    void changedAndMissingFilesNeedWorkInManifestOrder()
    {
        installRelease({{"a.pak", "aaa"}, {"b.pak", "bbb"}});
        writeFile(inFolder("a.pak"), "AAA"); // changed behind the installer's back, a moment later
        setModified(inFolder("a.pak"), 2'000'000'000, 0);
        const UpdatePlan plan =
            planFor(manifestOf({fileFor("c.pak", "new!"), fileFor("b.pak", "bbb"), fileFor("a.pak", "aaa")}));
        QCOMPARE(pathsOf(plan.files), (QStringList{"c.pak", "a.pak"}));
        QCOMPARE(plan.downloadBytes(), 7);
        QVERIFY(plan.deltaSources.isEmpty());
    }

    void aDeltaFromTheFilesOwnOldVersion()
    {
        installRelease({{"data/a.pak", oldContent}});
        const PatchFile changed = changedWithDelta("data/a.pak");
        const UpdatePlan plan = planFor(manifestOf({changed}));
        QCOMPARE(pathsOf(plan.files), QStringList{"data/a.pak"});
        QCOMPARE(plan.deltaSources, (QHash<QString, QString>{{"data/a.pak", "data/a.pak"}}));
        QCOMPARE(plan.bytesFor(changed), 6);
        QCOMPARE(plan.downloadBytes(), 6);
    }

    // Of two local copies of the delta's source, the one this update leaves alone is taken, even
    // when it comes later in the index; when both change, the index's order decides.
    void prefersACopyTheUpdateLeavesAlone_data()
    {
        QTest::addColumn<bool>("laterCopyChanges");
        QTest::addColumn<QString>("source");
        QTest::newRow("later copy unchanged") << false << "y.pak";
        QTest::newRow("both change") << true << "x.pak";
    }
    void prefersACopyTheUpdateLeavesAlone()
    {
        QFETCH(bool, laterCopyChanges);
        QFETCH(QString, source);
        installRelease({{"x.pak", oldContent}, {"y.pak", oldContent}});
        const UpdatePlan plan = planFor(manifestOf(
            {changedWithDelta("x.pak"), laterCopyChanges ? changedWithDelta("y.pak") : fileFor("y.pak", oldContent)}));
        QCOMPARE(plan.deltaSources.value("x.pak"), source);
    }

    void aDeletedSourceMeansAWholeDownload()
    {
        installRelease({{"data/a.pak", oldContent}});
        QVERIFY(QFile::remove(inFolder("data/a.pak")));
        const PatchFile changed = changedWithDelta("data/a.pak");
        const UpdatePlan plan = planFor(manifestOf({changed}));
        QCOMPARE(pathsOf(plan.files), QStringList{"data/a.pak"});
        QVERIFY(plan.deltaSources.isEmpty());
        QCOMPARE(plan.bytesFor(changed), newContent.size());
    }

    // Only the manifest's size decides: the local file is the small old version either way.
    void deltasOnlyForFilesUpTo256MiB_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("byDelta");
        QTest::newRow("268,435,456 bytes") << qint64(268'435'456) << true;
        QTest::newRow("268,435,457 bytes") << qint64(268'435'457) << false;
    }
    void deltasOnlyForFilesUpTo256MiB()
    {
        QFETCH(qint64, size);
        QFETCH(bool, byDelta);
        installRelease({{"data/big.pak", oldContent}});
        const PatchFile changed = changedWithDelta("data/big.pak", size);
        const UpdatePlan plan = planFor(manifestOf({changed}));
        QCOMPARE(plan.deltaSources.contains("data/big.pak"), byDelta);
        QCOMPARE(plan.downloadBytes(), byDelta ? 6 : size);
    }

    // The ways to get a file, in the order they are tried: the ones that fetch fewer bytes than the
    // whole file, smallest first, each patch only where its older version is installed, the whole
    // file last. newContent is 23 bytes; its delta 6.
    void waysAreTriedSmallestFirst_data()
    {
        QTest::addColumn<qint64>("compressed");
        QTest::addColumn<qint64>("patch");
        QTest::addColumn<bool>("patchFromInstalled");
        QTest::addColumn<QStringList>("ways");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("patch, delta, compressed")
            << qint64(9) << qint64(4) << true << QStringList{"zstd-patch 4", "delta 6", "zstd 9", "whole 23"}
            << qint64(4);
        QTest::newRow("a patch from a version not installed")
            << qint64(9) << qint64(4) << false << QStringList{"delta 6", "zstd 9", "whole 23"} << qint64(6);
        QTest::newRow("a tie keeps the delta first")
            << qint64(6) << qint64(6) << true << QStringList{"delta 6", "zstd 6", "zstd-patch 6", "whole 23"}
            << qint64(6);
        QTest::newRow("none smaller than the file")
            << qint64(23) << qint64(30) << true << QStringList{"delta 6", "whole 23"} << qint64(6);
    }
    void waysAreTriedSmallestFirst()
    {
        QFETCH(qint64, compressed);
        QFETCH(qint64, patch);
        QFETCH(bool, patchFromInstalled);
        QFETCH(QStringList, ways);
        QFETCH(qint64, bytes);
        installRelease({{"data/a.pak", oldContent}});
        PatchFile changed = changedWithDelta("data/a.pak");
        const QString from = patchFromInstalled ? hexSha256(oldContent) : hexSha256("another version");
        changed.encodings = {PatchEncoding{PatchEncoding::Kind::zstd, QString(), hexSha256("z"), compressed},
                             PatchEncoding{PatchEncoding::Kind::zstdPatch, from, hexSha256("p"), patch}};
        const UpdatePlan plan = planFor(manifestOf({changed}));
        QStringList named;
        for (const FileWay& way : plan.waysFor(changed)) {
            const QString kind = way.kind == FileWay::Kind::whole   ? QStringLiteral("whole")
                                 : way.kind == FileWay::Kind::delta ? QStringLiteral("delta")
                                                                    : PatchEncoding::nameOf(way.encoding->kind);
            named.append(kind + u' ' + QString::number(way.size));
            if (way.kind != FileWay::Kind::whole && !(way.encoding && !way.encoding->isPatch()))
                QCOMPARE(way.source, QStringLiteral("data/a.pak"));
        }
        QCOMPARE(named, ways);
        QCOMPARE(plan.downloadBytes(), bytes);
    }

    // A patch reads its older version from wherever it is installed, without the delta's size limit;
    // a file that another file's patch reads is one the update replaces last.
    void aPatchSourceElsewhereIsReplacedLast()
    {
        installRelease({{"a.pak", oldContent}});
        PatchFile other = fileFor("b.pak", newContent);
        other.size = 300'000'000;
        other.encodings = {PatchEncoding{PatchEncoding::Kind::saDiff, hexSha256(oldContent), hexSha256("s"), 5}};
        const UpdatePlan plan = planFor(manifestOf({fileFor("a.pak", "replaced"), other}));
        QCOMPARE(plan.encodingSources.value("b.pak"), (QHash<QString, QString>{{hexSha256(oldContent), "a.pak"}}));
        QCOMPARE(plan.sourcesOfOthers(), QSet<QString>{"a.pak"});
        QCOMPARE(plan.bytesFor(other), 5);
    }

    // Members whose hash is not a text, or that are not objects, give no delta source (and are
    // still stale when the release no longer lists them).
    void oddIndexMembersAreNoSources()
    {
        writeFile(inFolder("numeric.pak"), oldContent);
        writeFile(inFolder("odd.pak"), oldContent);
        writeFile(inFolder("text.pak"), oldContent);
        writeIndex(Json{{"numeric.pak", Json{{"sha256", 12345}, {"modified", 0}}},
                        {"odd.pak", 7},
                        {"text.pak", Json{{"sha256", hexSha256(oldContent).toStdString()}, {"modified", 0}}}});
        const UpdatePlan plan = planFor(manifestOf({changedWithDelta("new.pak")}));
        QCOMPARE(plan.deltaSources, (QHash<QString, QString>{{"new.pak", "text.pak"}}));
        QCOMPARE(plan.stale, (QStringList{"numeric.pak", "odd.pak", "text.pak"}));
    }

    void anEscapingSourceFailsThePlan()
    {
        writeFile(dir->filePath("outside.pak"), oldContent);
        writeIndex(Json{{"../outside.pak", Json{{"sha256", hexSha256(oldContent).toStdString()}}}});
        QCOMPARE(endingOf(await(patcher->plan(manifestOf({changedWithDelta("a.pak")})))),
                 std::string("PatchFailure.unsafePath"));
    }

    // Stale paths are only listed here; they are refused when the update deletes them.
    void anEscapingStalePathIsOnlyListed()
    {
        writeIndex(Json{{"../outside.pak", Json{{"sha256", hexSha256("x").toStdString()}}}});
        const UpdatePlan plan = planFor(manifestOf({}));
        QCOMPARE(plan.stale, QStringList{"../outside.pak"});
    }

    void anEscapingFileFailsThePlan()
    {
        QCOMPARE(endingOf(await(patcher->plan(manifestOf({fileFor("../x.pak", "x")})))),
                 std::string("PatchFailure.unsafePath"));
    }

    // An index of thousands of members keeps its order in what the plan reports.
    void keepsTheOrderOfALargeIndex()
    {
        Json files = Json::object();
        QStringList expected;
        for (int i = 0; i < 3000; ++i) {
            const std::string path = "old/" + std::to_string((i * 7919) % 3000) + ".pak";
            files[path] = Json{{"sha256", hexSha256("x").toStdString()}, {"modified", 0}};
            expected.append(q(path));
        }
        writeIndex(files);
        const UpdatePlan plan = planFor(manifestOf({}));
        QCOMPARE(plan.stale, expected);
    }
};

QTEST_GUILESS_MAIN(TestUpdatePlan)
#include "test_updateplan.moc"
