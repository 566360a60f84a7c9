// The self-updater's bookkeeping around the installed bundle: whether it can be replaced, the
// attempt marker, the clean-up of earlier updates, and starting the installed bundle.

#include "bundlefixture.h"
#include "scriptedfiles.h"

#include "self_update/linuxtoolrunner.h"
#include "self_update/selfupdater.h"
#include "support/awaittask.h"

#include <QFileSystemWatcher>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quenholt;
using namespace quenholt::test;

namespace {

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class TestSelfUpdateUpdater : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    std::shared_ptr<ScriptedFiles> m_files;

    QString path(const QString& relative) const { return m_root->filePath(relative); }
    QString applications() const { return path(QStringLiteral("Applications")); }
    QString app() const { return applications() + QStringLiteral("/Quenholt Launcher.app"); }
    QString work() const { return path(QStringLiteral("home/LauncherUpdate")); }
    QString marker() const { return path(QStringLiteral("home/launcher_update.txt")); }

    std::unique_ptr<SelfUpdater> updater(const QString& bundle)
    {
        SelfUpdaterOptions options;
        options.tools = std::make_shared<LinuxToolRunner>();
        options.files = m_files;
        return std::make_unique<SelfUpdater>(marker(), QUrl(QStringLiteral("http://127.0.0.1:9/")), bundle, work(),
                                             options);
    }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        m_files = std::make_shared<ScriptedFiles>();
        QVERIFY(m_root->isValid());
    }

    void canReplace_data()
    {
        QTest::addColumn<QString>("bundle"); // under the test's folder
        QTest::addColumn<bool>("writable");  // whether a folder can be made beside it
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("looksAtTheDisk");
        QTest::newRow("a bundle in a writable folder") << "Applications/Quenholt Launcher.app" << true << true << true;
        QTest::newRow("a bundle the player renamed") << "Applications/Mine.app" << true << true << true;
        QTest::newRow("a folder without write permission")
            << "Applications/Quenholt Launcher.app" << false << false << true;
        QTest::newRow("translocated") << "private/var/folders/xy/T/AppTranslocation/0F3A/d/Quenholt Launcher.app"
                                      << true << false << false;
        QTest::newRow("a folder merely named like it")
            << "AppTranslocation2/Quenholt Launcher.app" << true << true << true;
        QTest::newRow("not a bundle") << "opt/quenholt/bin" << true << false << false;
        QTest::newRow("an upper-case extension") << "Applications/Quenholt Launcher.APP" << true << false << false;
        QTest::newRow("a name that is only the extension") << "Applications/.app" << true << false << false;
    }

    void canReplace()
    {
        QFETCH(QString, bundle);
        QFETCH(bool, writable);
        QFETCH(bool, answer);
        QFETCH(bool, looksAtTheDisk);
        const QString bundlePath = path(bundle);
        const QString folder = QFileInfo(bundlePath).path();
        QVERIFY(QDir().mkpath(bundlePath));
        if (!writable)
            m_files->failingFolders = {folder};

        const auto outcome = await(updater(bundlePath)->canReplace());
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        QCOMPARE(*outcome.value, answer);
        QCOMPARE(!m_files->calls.isEmpty(), looksAtTheDisk);
        // The folder made to find out is gone again.
        QCOMPARE(entriesOf(folder), QStringList{QFileInfo(bundlePath).fileName()});
    }

    void hasTried_data()
    {
        QTest::addColumn<QByteArray>("content"); // of the marker; null: no marker
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("tried");
        QTest::newRow("no marker") << QByteArray() << "1.12.0" << false;
        QTest::newRow("the same version") << QByteArray("1.12.0") << "1.12.0" << true;
        QTest::newRow("a trailing line break") << QByteArray("1.12.0\n") << "1.12.0" << true;
        QTest::newRow("white space around") << QByteArray(" \t1.12.0 \r\n") << "1.12.0" << true;
        QTest::newRow("another version") << QByteArray("1.12.0\n") << "1.12.1" << false;
        QTest::newRow("a shorter text") << QByteArray("1.12.0") << "1.12" << false;
        QTest::newRow("an empty marker") << QByteArray("") << "1.12.0" << false;
    }

    void hasTried()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, version);
        QFETCH(bool, tried);
        if (!content.isNull())
            QVERIFY(writeFile(marker(), content));
        const auto outcome = await(updater(app())->hasTried(version));
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        QCOMPARE(*outcome.value, tried);
    }

    void hasTriedReportsAMarkerThatCannotBeRead()
    {
        QVERIFY(QDir().mkpath(marker())); // a folder where the file should be
        const auto outcome = await(updater(app())->hasTried(QStringLiteral("1.12.0")));
        QVERIFY2(outcome.errorAs<FileSystemError>(), outcome.errorText().c_str());
    }

    // Only the old place's exact name and that name followed by "-" go, with the work folder and the
    // copy that never moved in; a link among them goes, never what it points to.
    void cleanUpRemovesWhatEarlierUpdatesLeft()
    {
        QVERIFY(writeBundle(app(), QStringLiteral("1.12.0")));
        QVERIFY(writeFile(work() + QStringLiteral("/unpacked/Quenholt Launcher.app/Contents/Info.plist"), "x"));
        QVERIFY(writeFile(marker(), "1.12.0"));
        const QString keptTarget = path(QStringLiteral("kept/file.txt"));
        QVERIFY(writeFile(keptTarget, "kept"));
        const QString beside = applications() + QLatin1Char('/');
        QVERIFY(writeBundle(beside + QStringLiteral(".Quenholt Launcher.app.old"), QStringLiteral("1.11.3")));
        QVERIFY(writeBundle(beside + QStringLiteral(".Quenholt Launcher.app.old-123"), QStringLiteral("1.11.2")));
        QVERIFY(writeFile(beside + QStringLiteral(".Quenholt Launcher.app.old-"), "a file"));
        QVERIFY(makeLink(path(QStringLiteral("kept")), beside + QStringLiteral(".Quenholt Launcher.app.old-link")));
        QVERIFY(writeBundle(beside + QStringLiteral(".Quenholt Launcher.app.new"), QStringLiteral("1.12.0")));
        QVERIFY(writeFile(beside + QStringLiteral(".Quenholt Launcher.app.older/file"), "kept"));
        QVERIFY(writeFile(beside + QStringLiteral(".Quenholt Launcher.app.old.txt"), "kept"));
        QVERIFY(writeFile(beside + QStringLiteral("Quenholt Launcher.app.old/file"), "kept"));
        QVERIFY(writeFile(beside + QStringLiteral(".Other.app.old/file"), "kept"));

        const auto outcome = await(updater(app())->cleanUp());
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());

        QStringList expected = {QStringLiteral("Quenholt Launcher.app"), QStringLiteral(".Quenholt Launcher.app.older"),
                                QStringLiteral(".Quenholt Launcher.app.old.txt"),
                                QStringLiteral("Quenholt Launcher.app.old"), QStringLiteral(".Other.app.old")};
        expected.sort();
        QCOMPARE(entriesOf(applications()), expected);
        QVERIFY(!QFileInfo::exists(work()));
        QCOMPARE(readFile(keptTarget), QByteArray("kept"));
        QCOMPARE(readFile(marker()), QByteArray("1.12.0"));
        QVERIFY(QFileInfo::exists(programPath(app())));
    }

    // The archive last installed stays with its index, for the next update to patch; the rest of
    // the work folder goes.
    void cleanUpKeepsTheInstalledArchive()
    {
        QVERIFY(writeBundle(app(), QStringLiteral("1.12.0")));
        QVERIFY(writeFile(work() + QStringLiteral("/Quenholt Launcher.zip"), "zip"));
        QVERIFY(writeFile(work() + QStringLiteral("/.installed.json"), "{}"));
        QVERIFY(writeFile(work() + QStringLiteral("/Quenholt Launcher.zip.part"), "half"));
        QVERIFY(writeFile(work() + QStringLiteral("/unpacked/Quenholt Launcher.app/Contents/Info.plist"), "x"));

        const auto outcome = await(updater(app())->cleanUp());
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        QCOMPARE(entriesOf(work()), (QStringList{".installed.json", "Quenholt Launcher.zip"}));
        QCOMPARE(readFile(work() + QStringLiteral("/Quenholt Launcher.zip")), QByteArray("zip"));
    }

    // Without the installed bundle nothing beside it is touched; the work folder still goes.
    void cleanUpWithoutTheBundle()
    {
        const QString old = applications() + QStringLiteral("/.Quenholt Launcher.app.old");
        QVERIFY(writeBundle(old, QStringLiteral("1.11.3")));
        QVERIFY(writeFile(work() + QStringLiteral("/Quenholt Launcher.zip"), "zip"));

        const auto outcome = await(updater(app())->cleanUp());
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        QVERIFY(QFileInfo::exists(old));
        QVERIFY(!QFileInfo::exists(work()));
    }

    // A leftover that can't be deleted is skipped; the others still go.
    void cleanUpIgnoresWhatItCannotDelete()
    {
        QVERIFY(writeBundle(app(), QStringLiteral("1.12.0")));
        const QString stuck = applications() + QStringLiteral("/.Quenholt Launcher.app.old-17");
        const QString old = applications() + QStringLiteral("/.Quenholt Launcher.app.old");
        QVERIFY(writeBundle(stuck, QStringLiteral("1.11.2")));
        QVERIFY(writeBundle(old, QStringLiteral("1.11.3")));
        QVERIFY(writeFile(work() + QStringLiteral("/Quenholt Launcher.zip"), "zip"));
        m_files->failingDeletes = {stuck, work()};

        const auto outcome = await(updater(app())->cleanUp());
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        QVERIFY(QFileInfo::exists(stuck));
        QVERIFY(!QFileInfo::exists(old));
    }

    // The installed bundle's program starts as a process of its own.
    void restartStartsTheInstalledBundle()
    {
        const QString started = path(QStringLiteral("started"));
        const QString ran = started + QStringLiteral("/ran.txt");
        QVERIFY(QDir().mkpath(started));
        // The program writes its own path aside and then moves it in: the file appears complete.
        const QByteArray script =
            "echo \"$0\" > '" + ran.toUtf8() + ".part' && mv '" + ran.toUtf8() + ".part' '" + ran.toUtf8() + "'\n";
        QVERIFY(writeBundle(app(), QStringLiteral("1.12.0"), QString::fromUtf8(build::bundleIdentifier), script));
        QFileSystemWatcher watcher({started});
        QSignalSpy changed(&watcher, &QFileSystemWatcher::directoryChanged);

        const auto outcome = await(updater(app())->restart());
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        while (!QFileInfo::exists(ran) && changed.wait(20'000)) {
        }
        QCOMPARE(QString::fromUtf8(readFile(ran)).trimmed(), programPath(app()));
    }

    void restartReportsABundleWithoutItsProgram()
    {
        QVERIFY(QDir().mkpath(app() + QStringLiteral("/Contents/MacOS")));
        const auto outcome = await(updater(app())->restart());
        QVERIFY2(outcome.errorAs<ToolStartError>(), outcome.errorText().c_str());
    }
};

QTEST_GUILESS_MAIN(TestSelfUpdateUpdater)
#include "test_self_update_updater.moc"
