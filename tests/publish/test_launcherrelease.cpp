// Publishing the launcher's own bundle: signed file by file, packed as one archive, published as a
// release of the channel "launcher" with a pointer that names the minimum.

#include "buildconstants.h"
#include "common/json.h"
#include "common/sha256.h"
#include "platform/launcherplatform.h"
#include "publish/launcherrelease.h"
#include "publish/publisherror.h"
#include "publish/rootcheck.h"
#include "publish/signingkey.h"
#include "self_update/bundlecheck.h"
#include "self_update/bundlefixture.h"
#include "self_update/launcherversion.h"
#include "signing/releasesignature.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace quenholt;
using namespace quenholt::publish;

namespace {

// These tests publish a launcher bundle and look at what ends up on disk: the signature files put
// into the bundle, the manifest, the archive blob and the pointer under the release root. A small
// bundle is built in a scratch folder and published, through the library call or through the
// publisher program. Snapshots of whole folder trees, taken before and after, show what changed
// and what did not. The tests sign with one key pair, which has to exist before the first of them
// runs. A refused bundle has to leave its scratch folder exactly as it was.
const QString thisSystem = QString::fromLatin1(systemName);
const QString bundleName = QStringLiteral("Quenholt Launcher.app");
const QString archiveName = QStringLiteral("Quenholt Launcher.zip");
// The name holds a two-byte and a three-byte UTF-8 character. Their bytes lie above ASCII, so in
// byte order this path comes after "Contents/Resources/readme.txt", which the expected signature
// list relies on.
const QString wideName = QString::fromUtf8("Contents/Resources/\xc3\xbc\xe2\x82\xac.txt");

// What is at every path under `root` (nothing followed): a link's target, a regular file's content
// and whether its owner may run it, a folder or anything else as such.
QMap<QString, QString> treeOf(const QString& root)
{
    QMap<QString, QString> tree;
    // Hidden and System are needed to see dot files, pipes and dangling links, which a plain
    // listing leaves out. Links are listed but not entered, because the iterator is not told to
    // follow them.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray native = QFile::encodeName(path);
        struct stat status {};
        QString what = QStringLiteral("unreadable");
        // The empty branch is deliberate: when lstat fails, the entry keeps the text "unreadable"
        // and still appears in the map. lstat looks at a link itself, where stat would describe
        // its target.
        if (::lstat(native.constData(), &status) != 0) {
        } else if (S_ISLNK(status.st_mode)) {
            // readlink writes no terminator, so the length it returns bounds the text. A failed
            // call returns -1, which gives an empty target, and a target longer than 4095 bytes
            // would be cut.
            char target[4096] = {};
            const ssize_t length = ::readlink(native.constData(), target, sizeof target - 1);
            what = "link to " + QFile::decodeName(QByteArray(target, length > 0 ? length : 0));
        } else if (S_ISDIR(status.st_mode)) {
            what = QStringLiteral("folder");
        } else if (S_ISREG(status.st_mode)) {
            // Only the owner's execute bit is recorded. Other permission bits and times are left
            // out, so two trees that differ just in those compare equal.
            what = QString::fromUtf8(test::readFile(path)) + ((status.st_mode & S_IXUSR) ? " (runnable)" : "");
        } else {
            // A pipe ends up here without being opened; opening one for reading would block until
            // something writes to it.
            what = QStringLiteral("special file");
        }
        // Keys are relative to `root`, so the tree of a bundle in the build folder can be compared
        // directly with that of its unpacked copy elsewhere.
        tree.insert(QDir(root).relativeFilePath(path), what);
    }
    return tree;
}

// A member of a JSON object as text, or a note that it is none.
QString textOf(const Json& object, const char* key)
{
    // The placeholder lets a missing member fail in the caller's QCOMPARE with a readable text,
    // and nothing absent is dereferenced.
    const auto value = stringIfPresent(object, key);
    return value ? toQString(*value) : QStringLiteral("<no text>");
}

QString hashOf(const QByteArray& content)
{
    return toHex(Sha256::of(content));
}

// A bundle with a program, resources, a name beyond ASCII, an empty folder and two links that stay
// inside (one of them climbing up and down again).
bool makeBundle(const QString& bundle, const QString& version,
                const QString& identifier = QString::fromUtf8(build::bundleIdentifier))
{
    // The chain stops at the first step that fails. The link made here lies in Contents/MacOS, so
    // "../Resources/readme.txt" goes up to Contents and down again to
    // Contents/Resources/readme.txt: a target with ".." in it that a publisher still has to
    // accept.
    return test::writeBundle(bundle, version, identifier) && test::writeFile(bundle + u'/' + wideName, "wide") &&
           QDir().mkpath(bundle + "/Contents/Resources/empty") &&
           test::makeLink("../Resources/readme.txt", bundle + "/Contents/MacOS/readme-again.txt");
}

// Options not set here keep their defaults; the refusal without a zip tool overrides `zipProgram`
// afterwards. Leaving `minimum` out means the pointer names none.
LauncherReleaseOptions optionsFor(const QString& key, const QString& bundle, const QString& root,
                                  const QString& version, std::optional<QString> minimum = std::nullopt)
{
    LauncherReleaseOptions options;
    options.keyFile = key;
    options.bundle = bundle;
    options.to = root;
    options.version = version;
    options.minimum = std::move(minimum);
    return options;
}

// An exit code of -1 means that the program gave none: it did not start, crashed or ran too long.
// No test expects -1, so such a run fails the comparison of its exit code.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the publisher as a separate process and waits up to a minute for it. Output and errors are
// kept apart, so a test can ask for a message on the right stream. After a crash or timeout both
// stay empty.
Run runPublisher(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(QUENHOLT_PUBLISH_PROGRAM), arguments);
    Run run;
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace

// Qt Test runs `initTestCase` before the other slots and calls `refusals` once for every row of
// `refusals_data`. The key folder is a member so that the key file outlives the single tests; it
// also lies outside their scratch folders, and so stays out of their tree snapshots.
class TestLauncherRelease : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void publishesTheSignedBundle();
    void refusals_data();
    void refusals();
    void theProgramPublishesALauncher();

private:
    QTemporaryDir m_keys;
    QString m_keyFile;
    QString m_publicKey;
};

void TestLauncherRelease::initTestCase()
{
    QVERIFY(m_keys.isValid());
    m_keyFile = m_keys.filePath("release.key");
    // The private key reaches the publisher only as a file, as in real use, while the checks get
    // the public key as text. Both come from this one generated pair, so a signature made with the
    // file must verify against the text.
    const SigningKey key = SigningKey::generate();
    key.writeNew(m_keyFile);
    m_publicKey = key.publicKeyText();
}

void TestLauncherRelease::publishesTheSignedBundle()
{
    QTemporaryDir dir;
    const QString bundle = dir.filePath("build/" + bundleName);
    QVERIFY(makeBundle(bundle, "1.12.0"));
    // Publishing writes its signature files into this very bundle, so the unsigned state has to be
    // recorded first.
    const QMap<QString, QString> before = treeOf(bundle);
    const QString root = dir.filePath("releases/launcher/" + thisSystem);

    const LauncherReleaseSummary summary =
        publishLauncherRelease(optionsFor(m_keyFile, bundle, root, "1.12.0", QStringLiteral("1.10.0")));
    // The four are Info.plist, the program, readme.txt and the file with the wide name. Links, the
    // empty folder and the two signature files are not counted.
    QCOMPARE(summary.bundleFiles, 4);
    QVERIFY(summary.codeResourcesWritten);

    // The bundle's code signature: every regular file but the two signature files, by path in byte
    // order, signed with the release key.
    const QByteArray resources = test::readFile(bundle + "/Contents/CodeResources.json");
    const QByteArray program = test::readFile(test::programPath(bundle));
    // The signature covers exact bytes, so the JSON is compared as text, without spaces and with
    // its keys in order. All five values go into one `arg` call, which fills the markers in a
    // single pass and never looks for markers inside a value already put in.
    const QByteArray expected =
        QStringLiteral(R"({"files":{"Contents/Info.plist":"%1","Contents/MacOS/Quenholt Launcher":"%2",)"
                       R"("Contents/Resources/readme.txt":"%3","%4":"%5"}})")
            .arg(hashOf(test::readFile(bundle + "/Contents/Info.plist")), hashOf(program), hashOf("launcher 1.12.0"),
                 wideName, hashOf("wide"))
            .toUtf8();
    QCOMPARE(resources, expected);
    QVERIFY(ReleaseSignature::verify(
        resources, QString::fromLatin1(test::readFile(bundle + "/Contents/CodeResources.json.sig")), m_publicKey));
    QVERIFY(codeResourcesHold(bundle, m_publicKey));
    // The expected tree is the old one plus two files. Their entries carry no " (runnable)"
    // suffix, so the comparison also fails if either signature file is executable by its owner.
    QMap<QString, QString> signedTree = before;
    signedTree.insert("Contents/CodeResources.json", QString::fromUtf8(resources));
    signedTree.insert("Contents/CodeResources.json.sig",
                      QString::fromLatin1(test::readFile(bundle + "/Contents/CodeResources.json.sig")));
    QCOMPARE(treeOf(bundle), signedTree); // nothing else changed in the bundle

    // The release: one file, the archive, on the launcher's channel for this system.
    const Json manifest = parseJson(test::readFile(root + "/manifests/1.12.0.json"));
    QCOMPARE(textOf(manifest, "channel"), QStringLiteral("launcher"));
    QCOMPARE(textOf(manifest, "platform"), thisSystem);
    QCOMPARE(textOf(manifest, "version"), QStringLiteral("1.12.0"));
    QCOMPARE(textOf(manifest, "executable"), archiveName);
    QCOMPARE(manifest["files"].size(), std::size_t(1));
    QCOMPARE(textOf(manifest["files"][0], "path"), archiveName);
    // A blob is stored under the SHA-256 of its content, so the manifest's hash leads straight to
    // the archive.
    const QString blob = root + "/blobs/" + textOf(manifest["files"][0], "sha256");
    QCOMPARE(QFileInfo(blob).size(), summary.archiveSize);
    // The release check gets only the root, the public key and the channel, and not what the
    // publisher returned. Its problems are joined into the failure message.
    CheckOptions check;
    check.root = root;
    check.key = m_publicKey;
    check.channel = "launcher";
    const CheckReport report = checkRelease(check);
    QVERIFY2(report.ok(), qPrintable(report.problems.join(u'\n')));

    // The pointer the self-updater reads.
    const QByteArray pointer = test::readFile(root + "/latest.json");
    QCOMPARE(pointer, QByteArray(R"({"version":"1.12.0","minimum":"1.10.0"})"));
    // Reading the pointer back through the launcher's own type shows that both sides agree on the
    // member names, which the byte comparison alone would not.
    const LauncherRelease release = LauncherRelease::fromJson(parseJson(pointer));
    QCOMPARE(release.version, QStringLiteral("1.12.0"));
    QCOMPARE(release.minimum, QStringLiteral("1.10.0"));

    // The archive unpacks to exactly the signed bundle, links still links, and its signature holds.
    QTemporaryDir unpacked;
    // The blob's name is a hash, so the copy gets the archive's name back before it is unpacked in
    // a folder of its own.
    QVERIFY(QFile::copy(blob, unpacked.filePath(archiveName)));
    QVERIFY(test::runTool("unzip", {"-qq", archiveName, "-d", "out"}, unpacked.path()));
    // The bundle folder has to be the only thing at the top of the archive, hidden entries
    // included.
    QCOMPARE(QDir(unpacked.filePath("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{bundleName});
    // One comparison covers the links, the empty folder, the wide name and the program's execute
    // bit, any of which an archive can lose.
    QCOMPARE(treeOf(unpacked.filePath("out/" + bundleName)), signedTree);
    QVERIFY(codeResourcesHold(unpacked.filePath("out/" + bundleName), m_publicKey));

    // The same bundle and version again: nothing changes, not even the bundle's signature.
    QMap<QString, QString> published = treeOf(root);
    const LauncherReleaseSummary again =
        publishLauncherRelease(optionsFor(m_keyFile, bundle, root, "1.12.0", QStringLiteral("1.10.0")));
    QVERIFY(!again.codeResourcesWritten);
    QVERIFY(again.release.unchanged);
    QCOMPARE(treeOf(root), published);
    QCOMPARE(treeOf(bundle), signedTree);

    // Without a minimum the pointer names none, so every older launcher must update.
    publishLauncherRelease(optionsFor(m_keyFile, bundle, root, "1.12.0"));
    QCOMPARE(test::readFile(root + "/latest.json"), QByteArray(R"({"version":"1.12.0"})"));
}

void TestLauncherRelease::refusals_data()
{
    // `change` names a step that `refusals` applies to a finished bundle; when it is empty, the
    // row's versions or identifier alone are the reason for refusal. `message` is a part of the
    // expected error text, so a bundle refused for some other reason fails the row.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("bundleVersion"); // what Info.plist says
    QTest::addColumn<QString>("identifier");    // what Info.plist says
    QTest::addColumn<QString>("version");       // what is published
    QTest::addColumn<QString>("minimum");       // empty: none
    QTest::addColumn<QString>("message");
    const QString id = QString::fromUtf8(build::bundleIdentifier);
    QTest::newRow("another version") << ""
                                     << "1.12.1" << id << "1.12.0"
                                     << ""
                                     << "is not the version";
    QTest::newRow("white space inside the version") << ""
                                                    << "1.12. 0" << id << "1.12.0"
                                                    << ""
                                                    << "is not the version";
    // Surrounding white space counts as a difference: "\n1.12.0 " must not be trimmed into a match
    // with "1.12.0".
    QTest::newRow("white space around the version") << ""
                                                    << "\n1.12.0 " << id << "1.12.0"
                                                    << ""
                                                    << "is not the version";
    QTest::newRow("another identifier") << ""
                                        << "1.12.0"
                                        << "com.example.other"
                                        << "1.12.0"
                                        << ""
                                        << "identifier";
    QTest::newRow("white space after the identifier") << ""
                                                      << "1.12.0" << id + ' ' << "1.12.0"
                                                      << ""
                                                      << "identifier";
    QTest::newRow("no Info.plist") << "no plist"
                                   << "1.12.0" << id << "1.12.0"
                                   << ""
                                   << "can't be read";
    // From Contents/Resources three steps up lead to the folder that holds the bundle. The target
    // there really exists, so the refusal is about where the link leads and not about a dangling
    // link.
    QTest::newRow("a link out of the bundle by its text") << "link up"
                                                          << "1.12.0" << id << "1.12.0"
                                                          << ""
                                                          << "leads out of the bundle";
    QTest::newRow("an absolute link") << "absolute link"
                                      << "1.12.0" << id << "1.12.0"
                                      << ""
                                      << "leads out of the bundle";
    QTest::newRow("a named pipe") << "pipe"
                                  << "1.12.0" << id << "1.12.0"
                                  << ""
                                  << "not a folder, regular file";
    QTest::newRow("a line break in a name") << "line break"
                                            << "1.12.0" << id << "1.12.0"
                                            << ""
                                            << "control character";
    QTest::newRow("no program") << "no program"
                                << "1.12.0" << id << "1.12.0"
                                << ""
                                << "no program";
    QTest::newRow("a program nobody may run") << "not runnable"
                                              << "1.12.0" << id << "1.12.0"
                                              << ""
                                              << "no program";
    QTest::newRow("a bundle folder of another name") << "renamed"
                                                     << "1.12.0" << id << "1.12.0"
                                                     << ""
                                                     << "must be called";
    QTest::newRow("a link to the bundle") << "bundle link"
                                          << "1.12.0" << id << "1.12.0"
                                          << ""
                                          << "is not a folder";
    QTest::newRow("the release root inside the bundle") << "root inside"
                                                        << "1.12.0" << id << "1.12.0"
                                                        << ""
                                                        << "lies inside the bundle";
    QTest::newRow("no zip tool") << "no zip"
                                 << "1.12.0" << id << "1.12.0"
                                 << ""
                                 << "is not installed";
    // Bundle and options both say "1.12", so the two agree and only the form of the version can be
    // the reason. The leading-zero row is built the same way.
    QTest::newRow("a version of two numbers") << ""
                                              << "1.12" << id << "1.12"
                                              << ""
                                              << "not a launcher version";
    QTest::newRow("a version with a leading zero") << ""
                                                   << "1.012.0" << id << "1.012.0"
                                                   << ""
                                                   << "not a launcher version";
    QTest::newRow("a minimum that is not a version") << ""
                                                     << "1.12.0" << id << "1.12.0"
                                                     << "1.x.0"
                                                     << "not a launcher version";
    QTest::newRow("a minimum above the version") << ""
                                                 << "1.12.0" << id << "1.12.0"
                                                 << "1.12.1"
                                                 << "is newer than";
}

// Each row starts from a complete bundle in a fresh folder and spoils one thing, then expects a
// PublishError and an untouched folder. A new value of `change` needs its own branch below, or the
// row publishes an intact bundle.
void TestLauncherRelease::refusals()
{
    QFETCH(QString, change);
    QFETCH(QString, bundleVersion);
    QFETCH(QString, identifier);
    QFETCH(QString, version);
    QFETCH(QString, minimum);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QString bundle = dir.filePath(bundleName);
    QVERIFY(makeBundle(bundle, bundleVersion, identifier));
    QVERIFY(test::writeFile(dir.filePath("outside/secret.txt"), "outside the bundle"));
    QString root = dir.filePath("root");
    if (change == u"no plist")
        QVERIFY(QFile::remove(bundle + "/Contents/Info.plist"));
    else if (change == u"link up")
        QVERIFY(test::makeLink("../../../outside/secret.txt", bundle + "/Contents/Resources/secret.txt"));
    else if (change == u"absolute link")
        QVERIFY(test::makeLink(dir.filePath("outside"), bundle + "/Contents/Resources/outside"));
    else if (change == u"pipe")
        QCOMPARE(::mkfifo(QFile::encodeName(bundle + "/Contents/Resources/pipe").constData(), 0644), 0);
    else if (change == u"line break")
        QVERIFY(test::writeFile(bundle + "/Contents/Resources/two\nlines.txt", "two lines"));
    else if (change == u"no program")
        QVERIFY(QFile::remove(test::programPath(bundle)));
    else if (change == u"not runnable")
        QVERIFY(QFile::setPermissions(test::programPath(bundle), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    else if (change == u"renamed") {
        QVERIFY(QDir().rename(bundle, dir.filePath("Launcher.app")));
        bundle = dir.filePath("Launcher.app");
    } else if (change == u"bundle link") {
        // The real folder moves away and a link with the correct bundle name takes its place in
        // another folder. The name is therefore right, and only being a link is left to refuse.
        QVERIFY(QDir().rename(bundle, dir.filePath("real")));
        QVERIFY(QDir().mkpath(dir.filePath("linked")));
        QVERIFY(QFile::link(dir.filePath("real"), dir.filePath("linked/" + bundleName)));
        bundle = dir.filePath("linked/" + bundleName);
    } else if (change == u"root inside")
        root = bundle + "/Contents/Resources/root";
    // The table holds plain strings, so an empty text is turned into "no minimum" here and never
    // reaches the publisher as a version.
    LauncherReleaseOptions options = optionsFor(m_keyFile, bundle, root, version,
                                                minimum.isEmpty() ? std::nullopt : std::optional<QString>(minimum));
    if (change == u"no zip")
        options.zipProgram = dir.filePath("no-such-zip");
    // Taken after the row's change and over the whole scratch folder, so it covers the bundle, the
    // release root and anything written beside them. A publisher that signed the bundle before
    // finding the zip tool missing would be caught here.
    const QMap<QString, QString> before = treeOf(dir.path());

    try {
        publishLauncherRelease(options);
        // QFAIL leaves the function, so this is reached only when nothing was thrown. An exception
        // of another type is not caught below and does not count as a refusal.
        QFAIL("the launcher was published");
    } catch (const PublishError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
    }
    QCOMPARE(treeOf(dir.path()), before); // refused before anything was written
}

void TestLauncherRelease::theProgramPublishesALauncher()
{
    QTemporaryDir dir;
    const QString bundle = dir.filePath(bundleName);
    // The identifier differs from the built-in one on purpose: the first run must fail because of
    // it, and the second passes with the same arguments plus `--bundle-id`.
    QVERIFY(makeBundle(bundle, "2.0.0", "com.example.tester"));
    const QString root = dir.filePath("root");
    const QStringList common = {"launcher-release", "--key", m_keyFile, "--bundle", bundle,
                                "--version",        "2.0.0", "--to",    root};

    // The bundle's identifier is the launcher's own unless told otherwise.
    const Run refused = runPublisher(common);
    // Exit code 1 stands for a refused release, while the incomplete command line at the end gives
    // 2. Scripts can tell the two apart.
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("identifier"), refused.err.constData());
    QVERIFY(!QFileInfo::exists(root));

    const Run published = runPublisher(common + QStringList{"--bundle-id", "com.example.tester", "--minimum", "1.9.0"});
    QVERIFY2(published.exitCode == 0, published.err.constData());
    QVERIFY2(published.out.contains("2.0.0"), published.out.constData());
    QCOMPARE(test::readFile(root + "/latest.json"), QByteArray(R"({"version":"2.0.0","minimum":"1.9.0"})"));
    QVERIFY(codeResourcesHold(bundle, m_publicKey));

    // Everything but `--bundle` is given, and the message has to name the missing option.
    const Run usage = runPublisher({"launcher-release", "--key", m_keyFile, "--version", "2.0.0", "--to", root});
    QCOMPARE(usage.exitCode, 2);
    QVERIFY2(usage.err.contains("--bundle"), usage.err.constData());
}

// This main sets up a QCoreApplication, so the tests run without a display; QProcess needs no more
// than that.
QTEST_GUILESS_MAIN(TestLauncherRelease)
#include "test_launcherrelease.moc"
