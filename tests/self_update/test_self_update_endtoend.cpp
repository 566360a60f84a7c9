// A launcher updating itself, from the studio to the restarted program: the stand-in build A is
// installed as the player's launcher, build B is published with the release tool, the development
// service serves it on loopback, and the updater of A downloads, installs and starts B. Each bundle
// carries its own build of a library (its file and the SONAME's link, in Contents/Frameworks) that
// its program finds through a run path relative to itself: after the update B's program runs on B's
// library, at A's old place.

#include "buildconstants.h"
#include "devserver/devserver.h"
#include "platform/launcherplatform.h"
#include "self_update/propertylist.h"
#include "self_update/selfupdater.h"
#include "support/awaittask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

using namespace quenholt;
using namespace quenholt::test;

namespace {

const QString bundleFolder = QStringLiteral("Quenholt Launcher.app");
const QString programInBundle = QStringLiteral("/Contents/MacOS/Quenholt Launcher");
const QString versionA = QStringLiteral(QUENHOLT_STANDIN_A_VERSION);
const QString versionB = QStringLiteral(QUENHOLT_STANDIN_B_VERSION);
const QString partA = QStringLiteral(QUENHOLT_STANDIN_A_PART_VERSION);
const QString partB = QStringLiteral(QUENHOLT_STANDIN_B_PART_VERSION);
const QString library = QStringLiteral("libquenholt-standin-part.so.1");

struct Run {
    int exitCode = -1; // -1 also when the program did not end normally in time
    QByteArray out;
    QByteArray err;
};

Run run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Lays the stand-in build of `component` out as a bundle in `prefix` through the build's install rules.
Run installStandin(const QString& component, const QString& prefix)
{
    return run(QStringLiteral(QUENHOLT_CMAKE_COMMAND),
               {QStringLiteral("--install"), QStringLiteral(QUENHOLT_BUILD_DIR), QStringLiteral("--prefix"), prefix,
                QStringLiteral("--component"), component});
}

Run publisher(const QStringList& arguments)
{
    return run(QStringLiteral(QUENHOLT_PUBLISH), arguments);
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString plistVersionOf(const QString& bundle)
{
    return propertyListFileValue(bundle + QStringLiteral("/Contents/Info.plist"),
                                 QStringLiteral("CFBundleShortVersionString"))
        .value_or(QStringLiteral("<none>"));
}

// What the bundle's program says it is.
QByteArray programVersionOf(const QString& bundle)
{
    const Run asked = run(bundle + programInBundle, {QStringLiteral("--version")});
    return asked.exitCode == 0 ? asked.out : QByteArray("<did not run>");
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray versionLine(const QString& version, const QString& part)
{
    return (version + QStringLiteral(" with part ") + part).toUtf8() + '\n';
}

// The bundle's libraries: the file and the link, and where the link leads (inside the bundle).
void checkLibraries(const QString& bundle, const QString& part)
{
    const QString frameworks = bundle + QStringLiteral("/Contents/Frameworks");
    const QString file = QStringLiteral("libquenholt-standin-part.so.") + part;
    QCOMPARE(entriesOf(frameworks), QStringList({library, file}));
    const QFileInfo link(frameworks + u'/' + library);
    QVERIFY(link.isSymLink());
    QCOMPARE(link.symLinkTarget(), frameworks + u'/' + file);
}

} // namespace

class TestSelfUpdateEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void updatesTheInstalledBundleAndStartsTheNewOne();
    void aLaterUpdateIsAPatchOfTheArchiveKept();
};

// A launcher that came to A by updating itself keeps A's archive: the studio's next release B is
// published with patches against A, and A's updater fetches only the smallest of them to make B's
// archive, which then installs.
void TestSelfUpdateEndToEnd::aLaterUpdateIsAPatchOfTheArchiveKept()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString applications = dir.filePath(QStringLiteral("apps"));
    const QString app = applications + u'/' + bundleFolder;
    const QString studio = dir.filePath(QStringLiteral("studio"));
    const QString keyFile = studio + QStringLiteral("/release.key");
    const QString releaseRoot = dir.filePath(QStringLiteral("launcher-releases"));
    const QString home = dir.filePath(QStringLiteral("home"));
    for (const auto& [component, prefix] :
         {std::pair(QStringLiteral("standin-a"), applications), std::pair(QStringLiteral("standin-a"), studio + "/a"),
          std::pair(QStringLiteral("standin-b"), studio + "/b")}) {
        const Run installed = installStandin(component, prefix);
        QVERIFY2(installed.exitCode == 0, (installed.out + installed.err).constData());
    }
    QVERIFY(QDir().mkpath(releaseRoot));
    const Run keygen = publisher({QStringLiteral("keygen"), QStringLiteral("--out"), keyFile});
    QVERIFY2(keygen.exitCode == 0, keygen.err.constData());
    const QString publicKey = QString::fromLatin1(keygen.out).trimmed();
    const auto release = [&](const QString& bundle, const QString& version) {
        return publisher({QStringLiteral("launcher-release"), QStringLiteral("--key"), keyFile,
                          QStringLiteral("--bundle"), bundle, QStringLiteral("--version"), version,
                          QStringLiteral("--to"), releaseRoot, QStringLiteral("--minimum"), versionA});
    };
    const Run publishedA = release(studio + "/a/" + bundleFolder, versionA);
    QVERIFY2(publishedA.exitCode == 0, publishedA.err.constData());

    devserver::Options serviceOptions;
    serviceOptions.systemName = systemName;
    serviceOptions.launcherReleaseRoot = releaseRoot.toStdString();
    devserver::DevServer service(serviceOptions);
    service.start();
    SelfUpdaterOptions options;
    options.releaseKey = publicKey;
    SelfUpdater updater(home + QStringLiteral("/launcher_update.txt"),
                        SelfUpdater::releaseRootOf(QUrl(QString::fromStdString(service.baseUrl()))), app,
                        home + QStringLiteral("/LauncherUpdate"), options);
    // How A came to the player: its own update, whose archive the next start's clean-up keeps.
    const auto gotA = await(updater.download(versionA, {}, {}, {}));
    QVERIFY2(gotA.ok(), gotA.errorText().c_str());
    QVERIFY(await(updater.cleanUp()).ok());
    QCOMPARE(QFileInfo(updater.archive()).size(), gotA.value->files.front().size);

    const Run publishedB = release(studio + "/b/" + bundleFolder, versionB);
    QVERIFY2(publishedB.exitCode == 0, publishedB.err.constData());
    service.clearSeen();
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    const auto gotB = await(updater.download(
        versionB, {}, {}, [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); }));
    QVERIFY2(gotB.ok(), gotB.errorText().c_str());
    const PatchFile& archive = gotB.value->files.front();
    std::optional<PatchEncoding> patch;
    for (const PatchEncoding& encoding : archive.encodings) {
        if (encoding.isPatch() && encoding.from == gotA.value->files.front().sha256)
            patch = encoding;
    }
    QVERIFY2(patch, "version B offers no patch against A's archive");
    QVERIFY2(patch->size < archive.size, qPrintable(QStringLiteral("%1 of %2").arg(patch->size).arg(archive.size)));
    std::vector<std::string> blobs;
    for (const auto& request : service.seen()) {
        if (request.path.find("/blobs/") != std::string::npos)
            blobs.push_back(request.path);
    }
    QCOMPARE(blobs,
             std::vector<std::string>{"launcher/" + std::string(systemName) + "/blobs/" + patch->sha256.toStdString()});
    QCOMPARE(progress.back(), (std::pair<std::int64_t, std::int64_t>(patch->size, patch->size)));

    const auto installed = await(updater.install(*gotB.value));
    QVERIFY2(installed.ok(), installed.errorText().c_str());
    QCOMPARE(plistVersionOf(app), versionB);
    QCOMPARE(programVersionOf(app), versionLine(versionB, partB));
}

void TestSelfUpdateEndToEnd::updatesTheInstalledBundleAndStartsTheNewOne()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString applications = dir.filePath(QStringLiteral("apps"));
    const QString app = applications + u'/' + bundleFolder;
    const QString studio = dir.filePath(QStringLiteral("studio"));
    const QString built = studio + u'/' + bundleFolder;
    const QString keyFile = studio + QStringLiteral("/release.key");
    const QString releaseRoot = dir.filePath(QStringLiteral("launcher-releases"));
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString record = dir.filePath(QStringLiteral("started.txt"));

    // The player's launcher is build A; the studio has build B.
    const Run installedA = installStandin(QStringLiteral("standin-a"), applications);
    QVERIFY2(installedA.exitCode == 0, (installedA.out + installedA.err).constData());
    const Run installedB = installStandin(QStringLiteral("standin-b"), studio);
    QVERIFY2(installedB.exitCode == 0, (installedB.out + installedB.err).constData());
    QCOMPARE(plistVersionOf(app), versionA);
    checkLibraries(app, partA);
    QCOMPARE(programVersionOf(app), versionLine(versionA, partA));

    // The studio makes a key and publishes B, still allowing A to run.
    QVERIFY(QDir().mkpath(releaseRoot));
    const Run keygen = publisher({QStringLiteral("keygen"), QStringLiteral("--out"), keyFile});
    QVERIFY2(keygen.exitCode == 0, keygen.err.constData());
    const QString publicKey = QString::fromLatin1(keygen.out).trimmed();
    QVERIFY(!publicKey.isEmpty());
    const Run published = publisher({QStringLiteral("launcher-release"), QStringLiteral("--key"), keyFile,
                                     QStringLiteral("--bundle"), built, QStringLiteral("--version"), versionB,
                                     QStringLiteral("--to"), releaseRoot, QStringLiteral("--minimum"), versionA});
    QVERIFY2(published.exitCode == 0, published.err.constData());

    devserver::Options serviceOptions;
    serviceOptions.systemName = systemName;
    serviceOptions.launcherReleaseRoot = releaseRoot.toStdString();
    devserver::DevServer service(serviceOptions);
    service.start();
    const QUrl serviceBase(QString::fromStdString(service.baseUrl()));

    // A's updater, trusting the studio's key and nothing else.
    SelfUpdaterOptions options;
    options.releaseKey = publicKey;
    SelfUpdater updater(home + QStringLiteral("/launcher_update.txt"), SelfUpdater::releaseRootOf(serviceBase), app,
                        home + QStringLiteral("/LauncherUpdate"), options);
    const auto replaceable = await(updater.canReplace());
    QVERIFY2(replaceable.ok(), replaceable.errorText().c_str());
    QVERIFY(*replaceable.value);

    const auto latest = await(updater.latest());
    QVERIFY2(latest.ok(), latest.errorText().c_str());
    QCOMPARE(latest.value->version, versionB);
    QCOMPARE(latest.value->minimum, versionA);
    const auto triedBefore = await(updater.hasTried(versionB));
    QVERIFY2(triedBefore.ok(), triedBefore.errorText().c_str());
    QVERIFY(!*triedBefore.value);

    // The download, with what a progress display would be shown.
    int checks = 0;
    std::vector<std::pair<int, int>> files;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    const auto downloaded = await(updater.download(
        versionB, [&] { ++checks; }, [&](int number, int count) { files.emplace_back(number, count); },
        [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); }));
    QVERIFY2(downloaded.ok(), downloaded.errorText().c_str());
    const Manifest manifest = *downloaded.value;
    QCOMPARE(manifest.version, versionB);
    QCOMPARE(manifest.files.size(), std::size_t(1));
    QCOMPARE(manifest.files.front().path, SelfUpdater::archiveName);
    const std::int64_t archiveSize = manifest.files.front().size;
    QVERIFY(archiveSize > 0);
    QCOMPARE(checks, 1);
    QCOMPARE(files, (std::vector<std::pair<int, int>>{{1, 1}}));
    QVERIFY(progress.size() >= 2);
    // Nothing to patch from yet: the archive comes whole or, where that is smaller, compressed.
    std::int64_t fetched = archiveSize;
    for (const PatchEncoding& encoding : manifest.files.front().encodings) {
        if (encoding.kind == PatchEncoding::Kind::zstd)
            fetched = std::min(fetched, encoding.size);
    }
    QCOMPARE(progress.front(), (std::pair<std::int64_t, std::int64_t>(0, fetched)));
    QCOMPARE(progress.back(), (std::pair<std::int64_t, std::int64_t>(fetched, fetched)));
    QCOMPARE(updater.archive(), home + QStringLiteral("/LauncherUpdate/Quenholt Launcher.zip"));
    QCOMPARE(QFileInfo(updater.archive()).size(), archiveSize);
    QCOMPARE(plistVersionOf(app), versionA); // nothing installed yet

    // The swap: B at A's place, A beside it until the next clean-up.
    const auto installed = await(updater.install(manifest));
    QVERIFY2(installed.ok(), installed.errorText().c_str());
    QCOMPARE(plistVersionOf(app), versionB);
    checkLibraries(app, partB);
    QCOMPARE(programVersionOf(app), versionLine(versionB, partB));
    const QString oldApp = applications + QStringLiteral("/.Quenholt Launcher.app.old");
    QCOMPARE(updater.oldApp(), oldApp);
    QCOMPARE(plistVersionOf(oldApp), versionA);
    checkLibraries(oldApp, partA);
    QCOMPARE(programVersionOf(oldApp), versionLine(versionA, partA));
    QCOMPARE(entriesOf(applications), QStringList({QStringLiteral(".Quenholt Launcher.app.old"), bundleFolder}));
    const auto triedAfter = await(updater.hasTried(versionB));
    QVERIFY2(triedAfter.ok(), triedAfter.errorText().c_str());
    QVERIFY(*triedAfter.value);

    // The restart starts B's program from A's place; it inherits this process's environment, which
    // names the file it records itself in.
    qputenv("QUENHOLT_STANDIN_RECORD", QFile::encodeName(record));
    const auto restarted = await(updater.restart());
    qunsetenv("QUENHOLT_STANDIN_RECORD");
    QVERIFY2(restarted.ok(), restarted.errorText().c_str());
    QVERIFY2(QTest::qWaitFor([&] { return contentOf(record).endsWith('\n'); }, 60'000),
             "the restarted launcher did not record itself");
    const QString program = QFileInfo(app + programInBundle).canonicalFilePath();
    QCOMPARE(contentOf(record), versionB.toUtf8() + '\t' + partB.toUtf8() + '\t' + QFile::encodeName(program) + '\n');

    // The next start's clean-up removes A and the work folder but B's archive and its index (the next
    // update's patch source); B and the marker stay.
    const auto cleaned = await(updater.cleanUp());
    QVERIFY2(cleaned.ok(), cleaned.errorText().c_str());
    QCOMPARE(entriesOf(applications), QStringList{bundleFolder});
    QCOMPARE(entriesOf(home + QStringLiteral("/LauncherUpdate")),
             QStringList({QStringLiteral(".installed.json"), SelfUpdater::archiveName}));
    QCOMPARE(plistVersionOf(app), versionB);
    const auto triedAtLast = await(updater.hasTried(versionB));
    QVERIFY2(triedAtLast.ok(), triedAtLast.errorText().c_str());
    QVERIFY(*triedAtLast.value);
    const auto triedA = await(updater.hasTried(versionA));
    QVERIFY2(triedA.ok(), triedA.errorText().c_str());
    QVERIFY(!*triedA.value);
}

QTEST_GUILESS_MAIN(TestSelfUpdateEndToEnd)
#include "test_self_update_endtoend.moc"
