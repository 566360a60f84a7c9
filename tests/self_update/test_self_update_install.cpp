// Installing a downloaded launcher release: the checks of the archive and the bundle, and the swap
// beside the running bundle with its way back.

#include "bundlefixture.h"
#include "scriptedfiles.h"

#include "platform/launcherplatform.h"
#include "self_update/linuxtoolrunner.h"
#include "self_update/propertylist.h"
#include "self_update/selfupdater.h"
#include "support/awaittask.h"
#include "support/patchprinting.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace quenholt;
using namespace quenholt::test;

namespace {

// The folders of one test: the installed bundle in "Applications", the launcher's home, and a
// staging folder where the release archive is put together.
struct Layout {
    QTemporaryDir root;
    QString applications = root.filePath(QStringLiteral("Applications"));
    QString app = applications + QStringLiteral("/Quenholt Launcher.app");
    QString home = root.filePath(QStringLiteral("home"));
    QString work = home + QStringLiteral("/LauncherUpdate");
    QString marker = home + QStringLiteral("/launcher_update.txt");
    QString stage = root.filePath(QStringLiteral("stage"));
    QString stagedApp = stage + QStringLiteral("/Quenholt Launcher.app");
    QString archive = work + QStringLiteral("/Quenholt Launcher.zip");
    TestKey key;

    // A signed bundle of `version` in the staging folder.
    bool stageBundle(const QString& version, const QString& identifier = QString::fromUtf8(build::bundleIdentifier))
    {
        return writeBundle(stagedApp, version, identifier) && signBundle(stagedApp, key);
    }
    bool pack(const QStringList& entries = {QStringLiteral("Quenholt Launcher.app")})
    {
        return zipEntries(stage, archive, entries);
    }
};

using Arrange = std::function<bool(Layout&)>;

Manifest launcherManifest(const QString& version, const QStringList& paths = {SelfUpdater::archiveName})
{
    Manifest manifest;
    manifest.platform = QString::fromLatin1(systemName);
    manifest.channel = QStringLiteral("launcher");
    manifest.version = version;
    manifest.executable = SelfUpdater::archiveName;
    for (const QString& path : paths)
        manifest.files.push_back(PatchFile{path, 1000, QString(64, QLatin1Char('0')), std::nullopt, false});
    return manifest;
}

// Everything under `folder`: each path with its file's content, or its link's target, or "folder".
QStringList treeOf(const QString& folder)
{
    QStringList tree;
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QFileInfo info(path);
        const QString what = info.isSymLink() ? QStringLiteral("-> ") + info.symLinkTarget()
                             : info.isDir()   ? QStringLiteral("folder")
                                              : QString::fromUtf8(readFile(path));
        tree.append(QDir(folder).relativeFilePath(path) + QStringLiteral(": ") + what);
    }
    tree.sort();
    return tree;
}

// The bundle's version as the updater reads it: white space around it does not count.
QString versionOf(const QString& bundle)
{
    return propertyListFileValue(bundle + QStringLiteral("/Contents/Info.plist"),
                                 QStringLiteral("CFBundleShortVersionString"))
        .value_or(QStringLiteral("none"))
        .trimmed();
}

std::optional<PatchFailure> patchFailureOf(const Outcome<Done>& outcome)
{
    const auto error = outcome.errorAs<PatchException>();
    return error ? std::optional(error->failure) : std::nullopt;
}

} // namespace

Q_DECLARE_METATYPE(Arrange)

class TestSelfUpdateInstall : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Layout> m_layout;
    std::shared_ptr<ScriptedFiles> m_files;

    std::unique_ptr<SelfUpdater> updater(const LinuxToolPrograms& programs = {}, const QString& app = {})
    {
        Layout& l = *m_layout;
        SelfUpdaterOptions options;
        options.tools = std::make_shared<LinuxToolRunner>(l.key.publicText(), programs);
        options.files = m_files;
        return std::make_unique<SelfUpdater>(l.marker, QUrl(QStringLiteral("http://127.0.0.1:9/")),
                                             app.isEmpty() ? l.app : app, l.work, options);
    }

private slots:
    void init()
    {
        m_layout = std::make_unique<Layout>();
        m_files = std::make_shared<ScriptedFiles>();
        QVERIFY(m_layout->root.isValid());
        QVERIFY(!m_layout->key.publicText().isEmpty());
        // The running launcher: version 1.11.3, not signed (nothing checks the installed bundle).
        QVERIFY(writeBundle(m_layout->app, QStringLiteral("1.11.3")));
    }

    void installs_data()
    {
        QTest::addColumn<QString>("bundleFolder");
        QTest::addColumn<QString>("plistVersion");
        QTest::newRow("the usual bundle") << QStringLiteral("Quenholt Launcher.app") << QStringLiteral("1.12.0");
        QTest::newRow("a bundle the player renamed") << QStringLiteral("My Launcher.app") << QStringLiteral("1.12.0");
        QTest::newRow("white space around the version")
            << QStringLiteral("Quenholt Launcher.app") << QStringLiteral("\n  1.12.0 \n");
    }

    // The new bundle takes the installed one's place under its own name; the old one waits beside
    // it until the next clean-up; the marker names the new version.
    void installs()
    {
        QFETCH(QString, bundleFolder);
        QFETCH(QString, plistVersion);
        Layout& l = *m_layout;
        const QString app = l.applications + QLatin1Char('/') + bundleFolder;
        if (app != l.app)
            QVERIFY(QDir().rename(l.app, app));
        QVERIFY(l.stageBundle(plistVersion));
        QVERIFY(l.pack());
        const auto self = updater({}, app);

        const auto outcome = await(self->install(launcherManifest(QStringLiteral("1.12.0"))));
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());

        QCOMPARE(self->oldApp(), l.applications + QStringLiteral("/.") + bundleFolder + QStringLiteral(".old"));
        QCOMPARE(versionOf(app), plistVersion.trimmed());
        QCOMPARE(versionOf(self->oldApp()), QStringLiteral("1.11.3"));
        QVERIFY(!QFileInfo::exists(self->incomingApp()));
        QCOMPARE(readFile(l.marker), QByteArray("1.12.0"));
        // The copy keeps links as links and the program runnable.
        QVERIFY(QFileInfo(app + QStringLiteral("/Contents/Resources/current.txt")).isSymLink());
        QVERIFY(QFileInfo(programPath(app)).isExecutable());
        QStringList expected = {QStringLiteral(".") + bundleFolder + QStringLiteral(".old"), bundleFolder};
        expected.sort();
        QCOMPARE(QDir(l.applications).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), expected);

        // The next start's clean-up removes the old bundle and the work folder, and keeps the marker.
        QVERIFY(await(self->cleanUp()).ok());
        QCOMPARE(QDir(l.applications).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{bundleFolder});
        QVERIFY(!QFileInfo::exists(l.work));
        QCOMPARE(versionOf(app), plistVersion.trimmed());
        QVERIFY(QFileInfo::exists(l.marker));
    }

    void checksTheBundleWithTheGivenKey_data()
    {
        QTest::addColumn<bool>("signedWithIt");
        QTest::newRow("a bundle signed with the given key") << true;
        QTest::newRow("a bundle signed with another key") << false;
    }

    // Without a runner of its own, the updater checks the bundle's code signature with the release
    // key it was given, the one that checks its manifests, not with the key it was built with.
    void checksTheBundleWithTheGivenKey()
    {
        QFETCH(bool, signedWithIt);
        Layout& l = *m_layout;
        QVERIFY(l.stageBundle(QStringLiteral("1.12.0")));
        QVERIFY(l.pack());
        const TestKey otherKey;
        SelfUpdaterOptions options;
        options.releaseKey = signedWithIt ? l.key.publicText() : otherKey.publicText();
        SelfUpdater self(l.marker, QUrl(QStringLiteral("http://127.0.0.1:9/")), l.app, l.work, options);

        const auto outcome = await(self.install(launcherManifest(QStringLiteral("1.12.0"))));
        if (signedWithIt) {
            QVERIFY2(outcome.ok(), outcome.errorText().c_str());
            QCOMPARE(versionOf(l.app), QStringLiteral("1.12.0"));
        } else {
            QCOMPARE(patchFailureOf(outcome), std::optional(PatchFailure::corrupt));
            QCOMPARE(versionOf(l.app), QStringLiteral("1.11.3"));
        }
    }

    void refusesAManifestOfAnotherShape_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("two files") << QStringList{SelfUpdater::archiveName, QStringLiteral("extra.txt")};
        QTest::newRow("one file of another name") << QStringList{QStringLiteral("Quenholt Launcher.tar")};
        QTest::newRow("the archive in a folder") << QStringList{QStringLiteral("sub/Quenholt Launcher.zip")};
        QTest::newRow("no file") << QStringList{};
    }

    void refusesAManifestOfAnotherShape()
    {
        QFETCH(QStringList, paths);
        Layout& l = *m_layout;
        QVERIFY(l.stageBundle(QStringLiteral("1.12.0")));
        QVERIFY(l.pack());
        const QStringList before = treeOf(l.root.path());

        const auto outcome = await(updater()->install(launcherManifest(QStringLiteral("1.12.0"), paths)));
        QCOMPARE(patchFailureOf(outcome), std::optional(PatchFailure::unsafePath));
        // Nothing was unpacked, copied or written.
        QCOMPARE(treeOf(l.root.path()), before);
        QVERIFY(m_files->calls.isEmpty());
    }

    void refusesWhatDoesNotCheckOut_data()
    {
        QTest::addColumn<Arrange>("arrange");
        QTest::addColumn<bool>("unpacksNothing"); // refused from the archive's listing alone

        const auto ok = [](Layout& l) { return l.stageBundle(QStringLiteral("1.12.0")); };

        QTest::newRow("another top-level entry") << Arrange([ok](Layout& l) {
            return ok(l) && writeFile(l.stage + QStringLiteral("/README.txt"), "read me") &&
                   l.pack({QStringLiteral("Quenholt Launcher.app"), QStringLiteral("README.txt")});
        }) << false;
        QTest::newRow("the bundle is a link") << Arrange([](Layout& l) {
            const QString real = l.stage + QStringLiteral("/Real.app");
            return writeBundle(real, QStringLiteral("1.12.0")) && signBundle(real, l.key) &&
                   makeLink(QStringLiteral("Real.app"), l.stagedApp) && l.pack();
        }) << false;
        QTest::newRow("the bundle is a file")
            << Arrange([](Layout& l) { return writeFile(l.stagedApp, "not a folder") && l.pack(); }) << false;
        QTest::newRow("a bundle of another name") << Arrange([](Layout& l) {
            const QString other = l.stage + QStringLiteral("/Other.app");
            return writeBundle(other, QStringLiteral("1.12.0")) && signBundle(other, l.key) &&
                   l.pack({QStringLiteral("Other.app")});
        }) << false;
        QTest::newRow("an entry that climbs out") << Arrange([ok](Layout& l) {
            return ok(l) && writeFile(l.root.filePath(QStringLiteral("climbed.txt")), "out") &&
                   l.pack({QStringLiteral("Quenholt Launcher.app"), QStringLiteral("../climbed.txt")});
        }) << true;
        QTest::newRow("an absolute entry") << Arrange([ok](Layout& l) {
            return ok(l) && writeFile(l.stage + QStringLiteral("/abs.txt"), "out") &&
                   l.pack({QStringLiteral("Quenholt Launcher.app"), QStringLiteral("abs.txt")}) &&
                   renameEntry(l.archive, QStringLiteral("abs.txt"), l.root.filePath(QStringLiteral("landed.txt")));
        }) << true;
        QTest::newRow("a link out of the bundle") << Arrange([](Layout& l) {
            return writeBundle(l.stagedApp, QStringLiteral("1.12.0")) &&
                   makeLink(QStringLiteral("../../../outside.txt"),
                            l.stagedApp + QStringLiteral("/Contents/Resources/outside.txt")) &&
                   signBundle(l.stagedApp, l.key) && l.pack();
        }) << false;
        QTest::newRow("a link to an absolute path") << Arrange([](Layout& l) {
            return writeBundle(l.stagedApp, QStringLiteral("1.12.0")) &&
                   makeLink(QStringLiteral("/etc/hostname"), l.stagedApp + QStringLiteral("/Contents/hostname")) &&
                   signBundle(l.stagedApp, l.key) && l.pack();
        }) << false;
        // By its text the second link stays inside; through the first ("here" is the folder itself)
        // it leads out of the bundle.
        QTest::newRow("a link out through another link") << Arrange([](Layout& l) {
            const QString resources = l.stagedApp + QStringLiteral("/Contents/Resources");
            return writeBundle(l.stagedApp, QStringLiteral("1.12.0")) &&
                   makeLink(QStringLiteral("."), resources + QStringLiteral("/here")) &&
                   makeLink(QStringLiteral("here/../../../elsewhere"), resources + QStringLiteral("/away")) &&
                   signBundle(l.stagedApp, l.key) && l.pack();
        }) << false;
        QTest::newRow("a file that is not listed") << Arrange([ok](Layout& l) {
            return ok(l) && writeFile(l.stagedApp + QStringLiteral("/Contents/Resources/extra.txt"), "extra") &&
                   l.pack();
        }) << false;
        QTest::newRow("a changed file") << Arrange([ok](Layout& l) {
            return ok(l) && writeFile(programPath(l.stagedApp), "#!/bin/sh\necho changed\n") && l.pack();
        }) << false;
        QTest::newRow("a listed file that is missing") << Arrange([ok](Layout& l) {
            return ok(l) && QFile::remove(l.stagedApp + QStringLiteral("/Contents/Resources/readme.txt")) && l.pack();
        }) << false;
        QTest::newRow("a file list that was changed") << Arrange([ok](Layout& l) {
            const QString resources = l.stagedApp + QLatin1Char('/') + QLatin1String(codeResourcesPath);
            return ok(l) && writeFile(resources, readFile(resources) + " ") && l.pack();
        }) << false;
        QTest::newRow("a signature by another key") << Arrange([](Layout& l) {
            const TestKey other;
            return writeBundle(l.stagedApp, QStringLiteral("1.12.0")) && signBundle(l.stagedApp, other) && l.pack();
        }) << false;
        QTest::newRow("no signature") << Arrange([ok](Layout& l) {
            return ok(l) && QFile::remove(l.stagedApp + QLatin1Char('/') + QLatin1String(codeResourcesSignaturePath)) &&
                   l.pack();
        }) << false;
        QTest::newRow("another bundle identifier") << Arrange([](Layout& l) {
            return l.stageBundle(QStringLiteral("1.12.0"),
                                 QString::fromUtf8(build::bundleIdentifier) + QStringLiteral(".other")) &&
                   l.pack();
        }) << false;
        QTest::newRow("no bundle identifier") << Arrange([](Layout& l) {
            const QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                     "<key>CFBundleShortVersionString</key><string>1.12.0</string></dict></plist>\n";
            return writeBundle(l.stagedApp, QStringLiteral("1.12.0")) &&
                   writeFile(l.stagedApp + QStringLiteral("/Contents/Info.plist"), plist) &&
                   signBundle(l.stagedApp, l.key) && l.pack();
        }) << false;
        QTest::newRow("white space inside the version")
            << Arrange([](Layout& l) { return l.stageBundle(QStringLiteral("1.12. 0")) && l.pack(); }) << false;
        QTest::newRow("another version") << Arrange([](Layout& l) {
            return l.stageBundle(QStringLiteral("1.12.1")) && l.pack();
        }) << false;
        QTest::newRow("not a zip archive")
            << Arrange([](Layout& l) { return writeFile(l.archive, "these bytes are not a zip archive"); }) << true;
    }

    // The archive or the bundle in it does not pass: corrupt, and the running bundle, the folder
    // around it and the marker are as they were.
    void refusesWhatDoesNotCheckOut()
    {
        QFETCH(Arrange, arrange);
        QFETCH(bool, unpacksNothing);
        Layout& l = *m_layout;
        QVERIFY(arrange(l));
        QVERIFY(writeFile(l.marker, "1.11.9"));
        const QStringList before = treeOf(l.applications);
        const auto self = updater();

        const auto outcome = await(self->install(launcherManifest(QStringLiteral("1.12.0"))));
        QCOMPARE(patchFailureOf(outcome), std::optional(PatchFailure::corrupt));
        QCOMPARE(treeOf(l.applications), before);
        QCOMPARE(readFile(l.marker), QByteArray("1.11.9"));
        if (unpacksNothing)
            QCOMPARE(treeOf(self->unpackFolder()), QStringList());
        // Nothing landed outside the unpack folder.
        QVERIFY(!QFileInfo::exists(l.work + QStringLiteral("/climbed.txt")));
        QVERIFY(!QFileInfo::exists(l.root.filePath(QStringLiteral("landed.txt"))));
    }

    // Where the volume swaps two names in one step, the bundle's path holds a whole bundle at every
    // moment of the swap, so a launcher killed in the middle of it still starts; where it can't, the
    // bundle is moved aside and the copy moved in, and the path is empty for the moment between.
    void swapsTheBundleInOneStepWherePossible_data()
    {
        QTest::addColumn<bool>("swapsNames");
        QTest::addColumn<int>("momentsWithoutBundle");
        QTest::newRow("names swapped in one step") << true << 0;
        QTest::newRow("moved aside, then moved in") << false << 2;
    }

    void swapsTheBundleInOneStepWherePossible()
    {
        QFETCH(bool, swapsNames);
        QFETCH(int, momentsWithoutBundle);
        Layout& l = *m_layout;
        QVERIFY(l.stageBundle(QStringLiteral("1.12.0")));
        QVERIFY(l.pack());
        const auto self = updater();
        m_files->swapsNames = swapsNames;
        m_files->watched = l.app;

        const auto outcome = await(self->install(launcherManifest(QStringLiteral("1.12.0"))));
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        QCOMPARE(m_files->watchedMissing.size(), momentsWithoutBundle);
        QCOMPARE(versionOf(l.app), QStringLiteral("1.12.0"));
        QCOMPARE(versionOf(self->oldApp()), QStringLiteral("1.11.3"));
        QVERIFY(!QFileInfo::exists(self->incomingApp()));
    }

    // The copy is in place beside the bundle and the bundle has been moved aside, but the copy can't
    // be moved in: the old bundle goes back, the copy and the marker are removed.
    void rollsBackWhenTheNewBundleCannotBeMovedIn()
    {
        Layout& l = *m_layout;
        QVERIFY(l.stageBundle(QStringLiteral("1.12.0")));
        QVERIFY(l.pack());
        const QStringList before = treeOf(l.applications);
        const auto self = updater();
        m_files->failingRenamesFrom = {self->incomingApp()};

        const auto outcome = await(self->install(launcherManifest(QStringLiteral("1.12.0"))));
        QVERIFY2(outcome.errorAs<SelfUpdateException>(), outcome.errorText().c_str());
        QCOMPARE(treeOf(l.applications), before);
        QVERIFY(!QFileInfo::exists(l.marker));
        // It did get as far as moving the bundle aside and back.
        QVERIFY(m_files->calls.contains(QStringLiteral("rename ") + l.app + QStringLiteral(" to ") + self->oldApp()));
        QVERIFY(m_files->calls.contains(QStringLiteral("rename ") + self->oldApp() + QStringLiteral(" to ") + l.app));
    }

    // When the old bundle can't be moved back either, that failure is reported and the marker stays,
    // so that the launcher does not try the same version again on its own.
    void keepsTheMarkerWhenTheOldBundleCannotBeMovedBack()
    {
        Layout& l = *m_layout;
        QVERIFY(l.stageBundle(QStringLiteral("1.12.0")));
        QVERIFY(l.pack());
        const auto self = updater();
        m_files->failingRenamesFrom = {self->incomingApp(), self->oldApp()};

        const auto outcome = await(self->install(launcherManifest(QStringLiteral("1.12.0"))));
        const auto error = outcome.errorAs<SelfUpdateException>();
        QVERIFY2(error, outcome.errorText().c_str());
        QVERIFY2(QString::fromUtf8(error->what()).contains(self->oldApp()), error->what());
        QCOMPARE(readFile(l.marker), QByteArray("1.12.0"));
        QCOMPARE(versionOf(self->oldApp()), QStringLiteral("1.11.3"));
        QCOMPARE(versionOf(self->incomingApp()), QStringLiteral("1.12.0"));
    }

    // The running bundle can't be moved aside: it stays, the copy and the marker are removed.
    void leavesTheRunningBundleWhenItCannotBeMovedAside()
    {
        Layout& l = *m_layout;
        QVERIFY(l.stageBundle(QStringLiteral("1.12.0")));
        QVERIFY(l.pack());
        const QStringList before = treeOf(l.applications);
        m_files->failingRenamesFrom = {l.app};

        const auto outcome = await(updater()->install(launcherManifest(QStringLiteral("1.12.0"))));
        QVERIFY2(outcome.errorAs<SelfUpdateException>(), outcome.errorText().c_str());
        QCOMPARE(treeOf(l.applications), before);
        QVERIFY(!QFileInfo::exists(l.marker));
    }

    // A left-over old bundle that can't be deleted: the running bundle goes to the old place's name
    // followed by "-" and the time in milliseconds, and the next clean-up removes both.
    void usesATimedOldPlaceWhenTheOldPlaceIsStuck()
    {
        Layout& l = *m_layout;
        QVERIFY(l.stageBundle(QStringLiteral("1.12.0")));
        QVERIFY(l.pack());
        const auto self = updater();
        QVERIFY(writeBundle(self->oldApp(), QStringLiteral("1.10.0")));
        m_files->failingDeletes = {self->oldApp()};

        const qint64 earliest = QDateTime::currentMSecsSinceEpoch();
        const auto outcome = await(self->install(launcherManifest(QStringLiteral("1.12.0"))));
        const qint64 latest = QDateTime::currentMSecsSinceEpoch();
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());

        const QString oldName = QFileInfo(self->oldApp()).fileName();
        const QStringList timed =
            QDir(l.applications).entryList({oldName + QStringLiteral("-*")}, QDir::AllEntries | QDir::Hidden);
        QCOMPARE(timed.size(), 1);
        bool isNumber = false;
        const qint64 stamp = timed.front().mid(oldName.size() + 1).toLongLong(&isNumber);
        QVERIFY(isNumber);
        QVERIFY(stamp >= earliest && stamp <= latest);
        QCOMPARE(versionOf(l.applications + QLatin1Char('/') + timed.front()), QStringLiteral("1.11.3"));
        QCOMPARE(versionOf(self->oldApp()), QStringLiteral("1.10.0"));
        QCOMPARE(versionOf(l.app), QStringLiteral("1.12.0"));

        m_files->failingDeletes.clear();
        QVERIFY(await(self->cleanUp()).ok());
        QCOMPARE(QDir(l.applications).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Quenholt Launcher.app")});
    }

    // The copy beside the bundle fails part-way: what it left is removed.
    void removesAFailedCopy()
    {
        Layout& l = *m_layout;
        QVERIFY(l.stageBundle(QStringLiteral("1.12.0")));
        QVERIFY(l.pack());
        // A stand-in for cp that copies a little and then fails ($5 is the destination).
        const QString failingCopy = l.root.filePath(QStringLiteral("failing-cp"));
        QVERIFY(writeFile(failingCopy, "#!/bin/sh\nmkdir -p \"$5/Contents\" && echo part > \"$5/Contents/part\"\n"
                                       "exit 1\n"));
        QVERIFY(QFile::setPermissions(failingCopy, QFile::permissions(failingCopy) | QFileDevice::ExeOwner));
        const QStringList before = treeOf(l.applications);
        LinuxToolPrograms programs;
        programs.cp = failingCopy;

        const auto outcome = await(updater(programs)->install(launcherManifest(QStringLiteral("1.12.0"))));
        QVERIFY2(outcome.errorAs<SelfUpdateException>(), outcome.errorText().c_str());
        QCOMPARE(treeOf(l.applications), before);
        QVERIFY(!QFileInfo::exists(l.marker));
    }

    void reportsAToolThatCannotBeStarted()
    {
        Layout& l = *m_layout;
        QVERIFY(l.stageBundle(QStringLiteral("1.12.0")));
        QVERIFY(l.pack());
        const QStringList before = treeOf(l.applications);
        LinuxToolPrograms programs;
        programs.unzip = l.root.filePath(QStringLiteral("no-such-unzip"));

        const auto outcome = await(updater(programs)->install(launcherManifest(QStringLiteral("1.12.0"))));
        QVERIFY2(outcome.errorAs<SelfUpdateException>(), outcome.errorText().c_str());
        QCOMPARE(treeOf(l.applications), before);
    }
};

QTEST_GUILESS_MAIN(TestSelfUpdateInstall)
#include "test_self_update_install.moc"
