#include "common/failure.h"
#include "common/json.h"
#include "common/sha256.h"
#include "installer/delta.h"
#include "installer/manifest.h"
#include "platform/launcherplatform.h"
#include "publish/publisherror.h"
#include "publish/release.h"
#include "publish/rootcheck.h"
#include "publish/signingkey.h"
#include "signing/releasesignature.h"
#include "support/testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace quenholt;
using namespace quenholt::publish;

namespace {

using quenholt::test::contentOf;
using quenholt::test::randomBytes;
using quenholt::test::treeOf;

const QString thisSystem = QString::fromLatin1(systemName);

QString hashOf(const QByteArray& content)
{
    return toHex(Sha256::of(content));
}

// Writes `content` to `path` (making its folders) with the permission bits `mode`.
bool put(const QString& path, const QByteArray& content, mode_t mode = 0644)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Every file under `root` with its content: a whole release root compared before and after.
QMap<QString, QByteArray> snapshotOf(const QString& root)
{
    QMap<QString, QByteArray> snapshot;
    for (const QString& file : treeOf(root))
        snapshot.insert(file, contentOf(root + u'/' + file));
    return snapshot;
}

mode_t modeOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the real quenholt-publish program.
Run runPublisher(const QStringList& arguments, bool permissiveUmask = false)
{
    QProcess process;
    process.setProgram(QStringLiteral(QUENHOLT_PUBLISH_PROGRAM));
    process.setArguments(arguments);
    if (permissiveUmask)
        process.setChildProcessModifier([] { ::umask(0); });
    process.start();
    Run run;
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Runs the standard command-line tool in `folder`.
bool runOpenSsl(const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStandardPaths::findExecutable(QStringLiteral("openssl")), arguments);
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("openssl %s failed: %s", qPrintable(arguments.join(u' ')), process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// The public key text of a PEM private key as the standard tool sees it: the last 64 bytes of its DER
// SubjectPublicKeyInfo are X||Y.
QString publicTextByOpenSsl(const QString& folder, const QString& keyFile)
{
    if (!runOpenSsl({"pkey", "-in", keyFile, "-pubout", "-outform", "DER", "-out", "public.der"}, folder))
        return {};
    return QString::fromLatin1(contentOf(folder + QStringLiteral("/public.der")).right(64).toBase64());
}

// A small game folder: an executable, a file without the owner-execute bit, two files of equal content.
struct GameFolder {
    QString path;
    bool make(const QString& at)
    {
        path = at;
        return put(path + "/bin/game", "game binary", 0755) && put(path + "/bin/tool", "tool", 0654) &&
               put(path + "/data/one.pak", "same bytes") && put(path + "/data/two.pak", "same bytes") &&
               put(path + "/readme.txt", "read me");
    }
};

// Publishes `game` as `version` into `root` with the key file `key`, with deltas against the release
// root `previous` when it is given.
ReleaseSummary publishFolder(const QString& key, const QString& from, const QString& root, const QString& version,
                             const QString& executable = QStringLiteral("bin/game"), const QString& previous = {})
{
    ReleaseOptions options;
    options.keyFile = key;
    options.from = from;
    options.to = root;
    options.version = version;
    options.executable = executable;
    options.previous = previous;
    return publishRelease(options);
}

// A game folder in two versions. From the first to the second: a pack (and its copy) gets a few bytes
// changed and some inserted, so a delta is far smaller; the music is wholly new, and a delta of the
// short readme can't be smaller than the readme; the game binary is the same; one file is new.
struct TwoVersions {
    QByteArray pack = randomBytes(64 * 1024, 1);
    QByteArray newPack = QByteArray(pack).replace(1000, 10, "ten bytes!").insert(30'000, "inserted bytes");
    QString path;

    bool makeFirst(const QString& at)
    {
        path = at;
        return put(path + "/bin/game", "game binary", 0755) && put(path + "/data/pack.bin", pack) &&
               put(path + "/data/pack-copy.bin", pack) && put(path + "/data/music.ogg", randomBytes(16 * 1024, 2)) &&
               put(path + "/readme.txt", "read me");
    }
    bool makeSecond()
    {
        return put(path + "/data/pack.bin", newPack) && put(path + "/data/pack-copy.bin", newPack) &&
               put(path + "/data/music.ogg", randomBytes(16 * 1024, 3)) && put(path + "/readme.txt", "read me again") &&
               put(path + "/data/new.bin", randomBytes(8 * 1024, 4));
    }
};

// The files of a published manifest by path, as the launcher reads them.
QMap<QString, PatchFile> manifestFiles(const QString& manifestPath)
{
    QMap<QString, PatchFile> files;
    for (PatchFile& file : Manifest::fromJson(parseJson(contentOf(manifestPath))).files)
        files.insert(file.path, file);
    return files;
}

CheckReport check(const QString& root, const QString& key, const QString& channel = QStringLiteral("game"),
                  const QString& platform = thisSystem)
{
    CheckOptions options;
    options.root = root;
    options.key = key;
    options.channel = channel;
    options.platform = platform;
    return checkRelease(options);
}

// The message of the PublishError that `act` fails with; empty when it does not fail so.
template <typename Act> QString refusalOf(Act act)
{
    try {
        act();
    } catch (const PublishError& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Whether some line of `lines` contains `fragment`.
bool anyContains(const QStringList& lines, const QString& fragment)
{
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(fragment); });
}

} // namespace

class TestPublish : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void keygenWritesAnOwnerOnlyKeyAndPrintsItsPublicHalf();
    void keyFilesOfTheStandardToolAreRead_data();
    void keyFilesOfTheStandardToolAreRead();
    void keyFilesThatAreRefused_data();
    void keyFilesThatAreRefused();
    void releaseWritesTheExpectedTree();
    void republishingTheSameVersion();
    void refusals_data();
    void refusals();
    void verifyReportsDamage_data();
    void verifyReportsDamage();
    void verifyChecksTheManifestsShape_data();
    void verifyChecksTheManifestsShape();
    void theProgramPublishesAndChecks();
    void deltasAgainstThePreviousRelease_data();
    void deltasAgainstThePreviousRelease();
    void previousReleasesThatAreRefused_data();
    void previousReleasesThatAreRefused();
    void anUnchangedFilesCompressedFormIsOfferedAgain_data();
    void anUnchangedFilesCompressedFormIsOfferedAgain();

private:
    QTemporaryDir m_keys;
    QString m_keyFile;
    QString m_publicKey;
};

void TestPublish::initTestCase()
{
    QVERIFY(m_keys.isValid());
    m_keyFile = m_keys.filePath("release.key");
    const SigningKey key = SigningKey::generate();
    key.writeNew(m_keyFile);
    m_publicKey = key.publicKeyText();
    QCOMPARE(m_publicKey.size(), 88);
}

void TestPublish::keygenWritesAnOwnerOnlyKeyAndPrintsItsPublicHalf()
{
    QTemporaryDir dir;
    const QString keyFile = dir.filePath("studio.key");
    // Even with a umask that takes nothing away, the key file is for its owner only.
    const Run made = runPublisher({"keygen", "--out", keyFile}, true);
    QCOMPARE(made.exitCode, 0);
    QCOMPARE(modeOf(keyFile), mode_t(0600));
    QVERIFY(made.out.endsWith('\n'));
    const QString printed = QString::fromLatin1(made.out.trimmed());
    QCOMPARE(printed.size(), 88);

    // The private key is in the file and nowhere in what the program said.
    const QByteArray pem = contentOf(keyFile);
    QVERIFY(pem.startsWith("-----BEGIN PRIVATE KEY-----\n"));
    for (const QByteArray& line : pem.split('\n')) {
        if (line.isEmpty() || line.startsWith("-----"))
            continue;
        QVERIFY(!made.out.contains(line));
        QVERIFY(!made.err.contains(line));
    }
    QVERIFY(!made.out.contains("PRIVATE") && !made.err.contains("PRIVATE"));

    // The printed text is the public half of the key in the file, as the standard tool reads it too.
    const SigningKey key = SigningKey::load(keyFile);
    QCOMPARE(key.publicKeyText(), printed);
    QCOMPARE(publicTextByOpenSsl(dir.path(), keyFile), printed);
    const QByteArray data = "{\"version\":\"1\"}";
    QVERIFY(ReleaseSignature::verify(data, key.sign(data), printed));

    // An existing file is never replaced, nor is a link followed.
    const Run again = runPublisher({"keygen", "--out", keyFile});
    QCOMPARE(again.exitCode, 1);
    QVERIFY(again.out.isEmpty());
    QCOMPARE(contentOf(keyFile), pem);
    const QString linked = dir.filePath("linked.key");
    QVERIFY(QFile::link(dir.filePath("elsewhere.key"), linked));
    QCOMPARE(runPublisher({"keygen", "--out", linked}).exitCode, 1);
    QVERIFY(!QFileInfo::exists(dir.filePath("elsewhere.key")));
}

void TestPublish::keyFilesOfTheStandardToolAreRead_data()
{
    QTest::addColumn<QStringList>("make");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("SEC1, as the development key script makes it")
        << QStringList{"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "key.pem"}
        << QByteArray("-----BEGIN EC PRIVATE KEY-----");
    QTest::newRow("SEC1 after an EC PARAMETERS block")
        << QStringList{"ecparam", "-name", "prime256v1", "-genkey", "-out", "key.pem"}
        << QByteArray("-----BEGIN EC PARAMETERS-----");
    QTest::newRow("PKCS#8") << QStringList{"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                                           "-out",    "key.pem"}
                            << QByteArray("-----BEGIN PRIVATE KEY-----");
}

void TestPublish::keyFilesOfTheStandardToolAreRead()
{
    QFETCH(QStringList, make);
    QFETCH(QByteArray, header);
    QTemporaryDir dir;
    QVERIFY(runOpenSsl(make, dir.path()));
    const QString keyFile = dir.filePath("key.pem");
    QVERIFY(contentOf(keyFile).startsWith(header));
    const SigningKey key = SigningKey::load(keyFile);
    const QString expected = publicTextByOpenSsl(dir.path(), keyFile);
    QCOMPARE(key.publicKeyText(), expected);
    QVERIFY(ReleaseSignature::verify("release bytes", key.sign("release bytes"), expected));
}

void TestPublish::keyFilesThatAreRefused_data()
{
    QTest::addColumn<QStringList>("make");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::newRow("a P-384 key") << QStringList{"ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out", "key.pem"}
                                 << QByteArray() << "not an ECDSA P-256 key";
    QTest::newRow("an RSA key") << QStringList{"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                                               "-out",    "key.pem"}
                                << QByteArray() << "not an ECDSA P-256 key";
    // Refused at once: the tool must not stop to ask for a passphrase.
    QTest::newRow("an encrypted key")
        << QStringList{"genpkey", "-algorithm",          "EC",   "-pkeyopt", "ec_paramgen_curve:P-256", "-aes-128-cbc",
                       "-pass",   "file:passphrase.txt", "-out", "key.pem"}
        << QByteArray() << "no unencrypted PEM private key";
    QTest::newRow("a public key")
        << QStringList()
        << QByteArray("-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n-----END PUBLIC KEY-----\n")
        << "no unencrypted PEM private key";
    QTest::newRow("text") << QStringList() << QByteArray("; echo hi && $(true)\n") << "no unencrypted PEM private key";
}

void TestPublish::keyFilesThatAreRefused()
{
    QFETCH(QStringList, make);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(put(dir.filePath("passphrase.txt"), "throw-away test passphrase\n", 0600));
    if (make.isEmpty())
        QVERIFY(put(dir.filePath("key.pem"), content, 0600));
    else
        QVERIFY(runOpenSsl(make, dir.path()));
    try {
        SigningKey::load(dir.filePath("key.pem"));
        QFAIL("the key file was accepted");
    } catch (const PublishError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
    }
}

void TestPublish::releaseWritesTheExpectedTree()
{
    QTemporaryDir dir;
    const QString game = dir.filePath("game");
    struct Source {
        QString path;
        QByteArray content;
        mode_t mode;
    };
    // Listed in the order the manifest must give: by the bytes of the UTF-8 path. "B" comes before "a",
    // and U+FF5E (EF BD 9E) before U+1F600 (F0 9F 98 80), although UTF-16 would order those two the
    // other way round.
    const QList<Source> sources = {
        {".hidden", "hidden file", 0644},
        {"bin/game", "game binary", 0755},
        {"bin/group-runnable", "only the group may run it", 0654},
        {"bin/owner-runnable", "only the owner may run it", 0744},
        {"data/B.pak", "same bytes", 0644},
        {"data/a.pak", "same bytes", 0444},
        {"data/sub/deep.txt", "deep", 0600},
        {"empty", "", 0644},
        {QString::fromUtf8("\xef\xbd\x9e.txt"), "wide tilde", 0644},
        {QString::fromUtf8("\xf0\x9f\x98\x80.txt"), "smile", 0644},
    };
    for (const Source& source : sources)
        QVERIFY(put(game + u'/' + source.path, source.content, source.mode));
    QVERIFY(QDir().mkpath(game + "/empty-folder"));

    const QString root = dir.filePath("root");
    const ReleaseSummary summary = publishFolder(m_keyFile, game, root, "2.5.0");

    QStringList entries;
    QStringList expectedTree = {"latest.json", "manifests/2.5.0.json", "manifests/2.5.0.json.sig"};
    for (const Source& source : sources) {
        const QString hash = hashOf(source.content);
        entries.append(QStringLiteral(R"({"path":"%1","size":%2,"sha256":"%3","executable":%4})")
                           .arg(source.path)
                           .arg(source.content.size())
                           .arg(hash, (source.mode & 0100) ? "true" : "false"));
        if (!expectedTree.contains("blobs/" + hash))
            expectedTree.append("blobs/" + hash);
        QCOMPARE(contentOf(root + "/blobs/" + hash), source.content);
    }
    expectedTree.sort();
    const QByteArray expected = QStringLiteral(R"({"version":"2.5.0","channel":"game","platform":"%1",)"
                                               R"("executable":"bin/game","files":[%2]})")
                                    .arg(thisSystem, entries.join(u','))
                                    .toUtf8();
    const QByteArray manifest = contentOf(root + "/manifests/2.5.0.json");
    QCOMPARE(manifest, expected);
    QCOMPARE(treeOf(root), expectedTree); // nothing else, no temporary files left behind
    QCOMPARE(contentOf(root + "/latest.json"), QByteArray(R"({"version":"2.5.0"})"));

    const QString signature = QString::fromLatin1(contentOf(root + "/manifests/2.5.0.json.sig"));
    QCOMPARE(signature.size(), 88);
    QVERIFY(ReleaseSignature::verify(manifest, signature, m_publicKey));

    QCOMPARE(summary.files, 10);
    QCOMPARE(summary.blobsWritten, 9);
    QCOMPARE(summary.blobsPresent, 0);
    QVERIFY(!summary.unchanged);
    const CheckReport report = check(root, m_publicKey);
    QVERIFY2(report.ok(), qPrintable(report.problems.join(u'\n')));
    QCOMPARE(report.files, 10);
    QCOMPARE(report.blobs, 9);

    // Channel and platform are the caller's to choose.
    ReleaseOptions options;
    options.keyFile = m_keyFile;
    options.from = game;
    options.to = dir.filePath("launcher-root");
    options.version = "1.12.0";
    options.executable = "bin/game";
    options.channel = "launcher";
    options.platform = "macos";
    publishRelease(options);
    QVERIFY(contentOf(options.to + "/manifests/1.12.0.json")
                .startsWith(R"({"version":"1.12.0","channel":"launcher","platform":"macos","executable":"bin/game",)"));
    QVERIFY(check(options.to, m_publicKey, "launcher", "macos").ok());
}

void TestPublish::republishingTheSameVersion()
{
    QTemporaryDir dir;
    GameFolder game;
    QVERIFY(game.make(dir.filePath("game")));
    const QString root = dir.filePath("root");
    publishFolder(m_keyFile, game.path, root, "1.0");
    const auto first = snapshotOf(root);

    // The same content again: nothing is written. A new signature would differ, since every ECDSA
    // signature takes a fresh random number.
    const ReleaseSummary again = publishFolder(m_keyFile, game.path, root, "1.0");
    QVERIFY(again.unchanged);
    QCOMPARE(again.blobsPresent, 4);
    QCOMPARE(again.blobsWritten, 0);
    QCOMPARE(snapshotOf(root), first);

    // Other content under the same version is refused and changes nothing, not even the blobs.
    const QString refused = "version \"1.0\" is already published with different content";
    QVERIFY(put(game.path + "/readme.txt", "read me, changed"));
    QVERIFY(refusalOf([&] { publishFolder(m_keyFile, game.path, root, "1.0"); }).contains(refused));
    QCOMPARE(snapshotOf(root), first);
    QVERIFY(put(game.path + "/readme.txt", "read me"));
    QVERIFY(refusalOf([&] { publishFolder(m_keyFile, game.path, root, "1.0", "bin/tool"); }).contains(refused));
    QCOMPARE(snapshotOf(root), first);

    // Republishing an older version leaves the pointer at the newer one.
    QVERIFY(put(game.path + "/data/three.pak", "new in 1.1"));
    const ReleaseSummary newer = publishFolder(m_keyFile, game.path, root, "1.1");
    QCOMPARE(newer.blobsWritten, 1);
    QCOMPARE(newer.blobsPresent, 4);
    QVERIFY(QFile::remove(game.path + "/data/three.pak"));
    const ReleaseSummary older = publishFolder(m_keyFile, game.path, root, "1.0");
    QVERIFY(older.unchanged);
    QCOMPARE(older.latestVersion, QStringLiteral("1.1"));
    QCOMPARE(contentOf(root + "/latest.json"), QByteArray(R"({"version":"1.1"})"));

    // A run that stopped before the signature and the pointer is completed by running it again; a damaged
    // blob is put right without moving the pointer.
    QVERIFY(put(game.path + "/data/three.pak", "new in 1.2"));
    publishFolder(m_keyFile, game.path, root, "1.2");
    QVERIFY(QFile::remove(root + "/manifests/1.2.json.sig"));
    QVERIFY(put(root + "/latest.json", R"({"version":"1.1"})"));
    const ReleaseSummary completed = publishFolder(m_keyFile, game.path, root, "1.2");
    QVERIFY(!completed.unchanged);
    QCOMPARE(contentOf(root + "/latest.json"), QByteArray(R"({"version":"1.2"})"));
    QVERIFY(check(root, m_publicKey).ok());

    QVERIFY(put(root + "/blobs/" + hashOf("read me"), "read mE"));
    QVERIFY(!check(root, m_publicKey).ok());
    QVERIFY(QFile::remove(game.path + "/data/three.pak"));
    const ReleaseSummary repaired = publishFolder(m_keyFile, game.path, root, "1.0");
    QCOMPARE(repaired.blobsRepaired, 1);
    QCOMPARE(contentOf(root + "/latest.json"), QByteArray(R"({"version":"1.2"})"));
    QVERIFY(check(root, m_publicKey).ok());
}

void TestPublish::refusals_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("message");
    QTest::newRow("a symbolic link to a file") << "link to file"
                                               << "1"
                                               << "bin/game"
                                               << "is a symbolic link";
    QTest::newRow("a symbolic link out of the folder") << "link out"
                                                       << "1"
                                                       << "bin/game"
                                                       << "is a symbolic link";
    QTest::newRow("a dangling symbolic link") << "dangling link"
                                              << "1"
                                              << "bin/game"
                                              << "is a symbolic link";
    QTest::newRow("a named pipe") << "pipe"
                                  << "1"
                                  << "bin/game"
                                  << "is not a regular file";
    QTest::newRow("an executable that is not in the folder") << ""
                                                             << "1"
                                                             << "bin/missing"
                                                             << "is not one of the files";
    QTest::newRow("an executable written with ./") << ""
                                                   << "1"
                                                   << "./bin/game"
                                                   << "is not one of the files";
    QTest::newRow("an executable outside the folder") << ""
                                                      << "1"
                                                      << "../game/bin/game"
                                                      << "is not one of the files";
    QTest::newRow("an executable that is a folder") << ""
                                                    << "1"
                                                    << "bin"
                                                    << "is not one of the files";
    QTest::newRow("an empty version") << ""
                                      << ""
                                      << "bin/game"
                                      << "can't name a release";
    QTest::newRow("a version with /") << ""
                                      << "1/2"
                                      << "bin/game"
                                      << "can't name a release";
    QTest::newRow("a version with ..") << ""
                                       << "..1"
                                       << "bin/game"
                                       << "can't name a release";
    QTest::newRow("a version with #") << ""
                                      << "1#2"
                                      << "bin/game"
                                      << "can't name a release";
    QTest::newRow("a version with a line break") << ""
                                                 << "1\n2"
                                                 << "bin/game"
                                                 << "can't name a release";
    QTest::newRow("the release root inside the folder") << "root inside"
                                                        << "1"
                                                        << "bin/game"
                                                        << "lies inside the folder being published";
    QTest::newRow("the launcher's index name") << "index"
                                               << "1"
                                               << "bin/game"
                                               << "installed index";
}

void TestPublish::refusals()
{
    QFETCH(QString, change);
    QFETCH(QString, version);
    QFETCH(QString, executable);
    QFETCH(QString, message);
    QTemporaryDir dir;
    GameFolder game;
    QVERIFY(game.make(dir.filePath("game")));
    QString root = dir.filePath("root");
    QVERIFY(put(dir.filePath("outside/secret.txt"), "outside the folder"));
    if (change == u"link to file")
        QVERIFY(QFile::link(game.path + "/bin/game", game.path + "/bin/alias"));
    else if (change == u"link out")
        QVERIFY(QFile::link(dir.filePath("outside"), game.path + "/data/outside"));
    else if (change == u"dangling link")
        QVERIFY(QFile::link(dir.filePath("nowhere"), game.path + "/data/nowhere"));
    else if (change == u"pipe")
        QCOMPARE(::mkfifo(QFile::encodeName(game.path + "/data/pipe").constData(), 0644), 0);
    else if (change == u"root inside")
        root = game.path + "/data/root";
    else if (change == u"index")
        QVERIFY(put(game.path + "/.installed.json", "{}"));

    try {
        publishFolder(m_keyFile, game.path, root, version, executable);
        QFAIL("the release was published");
    } catch (const PublishError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
    }
    QVERIFY(!QFileInfo::exists(root)); // refused before anything was written
}

void TestPublish::verifyReportsDamage_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QStringList>("problems"); // a fragment of each expected line
    const QString gameBlob = "blobs/" + hashOf("game binary");
    QTest::newRow("nothing") << "" << QStringList();
    QTest::newRow("a flipped byte in a blob")
        << "flip blob"
        << QStringList{gameBlob + " does not hash to its name: its content was changed (files[0] \"bin/game\")"};
    QTest::newRow("a missing blob") << "remove blob" << QStringList{gameBlob + " is missing (files[0] \"bin/game\")"};
    QTest::newRow("a shortened blob") << "shorten blob"
                                      << QStringList{gameBlob +
                                                     " has 4 bytes, the manifest says 11 (files[0] \"bin/game\")"};
    QTest::newRow("a blob replaced by a folder") << "folder blob" << QStringList{gameBlob + " is not a regular file"};
    QTest::newRow("a tampered manifest (a space added)")
        << "append to manifest" << QStringList{"manifests/3.0.json.sig does not verify with the given key"};
    QTest::newRow("a tampered manifest (the executable flag cleared)")
        << "clear flag" << QStringList{"manifests/3.0.json.sig does not verify with the given key"};
    QTest::newRow("a manifest that is not JSON")
        << "break manifest"
        << QStringList{"manifests/3.0.json.sig does not verify", "manifests/3.0.json is not JSON text"};
    QTest::newRow("a missing signature") << "remove signature" << QStringList{"manifests/3.0.json.sig is missing"};
    QTest::newRow("another key") << "other key" << QStringList{"manifests/3.0.json.sig does not verify"};
    QTest::newRow("a key that is not a key")
        << "bad key" << QStringList{"the public key is not base64 text of 64 bytes"};
    QTest::newRow("no latest.json") << "remove latest" << QStringList{"latest.json is missing"};
    QTest::newRow("latest.json names a missing version") << "point to 9" << QStringList{"manifests/9.json is missing"};
    QTest::newRow("latest.json names a version out of the root")
        << "point out" << QStringList{"latest.json names the version \"../3.0\", which can't name a manifest"};
    QTest::newRow("latest.json names a number")
        << "point to number" << QStringList{"latest.json has no text \"version\""};
    QTest::newRow("a launcher expecting another channel")
        << "expect launcher" << QStringList{"the manifest is for channel \"game\", expected \"launcher\""};
    QTest::newRow("a launcher for another system")
        << "expect other platform"
        << QStringList{"the manifest is for platform \"" + thisSystem + "\", expected \"plan9\""};
    QTest::newRow("two faults at once") << "remove blob, flip other"
                                        << QStringList{gameBlob + " is missing",
                                                       "blobs/" + hashOf("same bytes") + " does not hash to its name"};
}

void TestPublish::verifyReportsDamage()
{
    QFETCH(QString, damage);
    QFETCH(QStringList, problems);
    QTemporaryDir dir;
    GameFolder game;
    QVERIFY(game.make(dir.filePath("game")));
    const QString root = dir.filePath("root");
    publishFolder(m_keyFile, game.path, root, "3.0");
    const QString gameBlob = root + "/blobs/" + hashOf("game binary");
    const QString manifest = root + "/manifests/3.0.json";
    QString key = m_publicKey;
    QString channel = "game";
    QString platform = thisSystem;

    if (damage == u"flip blob")
        QVERIFY(put(gameBlob, "game binarY"));
    else if (damage == u"remove blob")
        QVERIFY(QFile::remove(gameBlob));
    else if (damage == u"shorten blob")
        QVERIFY(put(gameBlob, "game"));
    else if (damage == u"folder blob")
        QVERIFY(QFile::remove(gameBlob) && QDir().mkpath(gameBlob));
    else if (damage == u"append to manifest")
        QVERIFY(put(manifest, contentOf(manifest) + ' '));
    else if (damage == u"clear flag")
        QVERIFY(put(manifest, contentOf(manifest).replace("\"executable\":true", "\"executable\":0")));
    else if (damage == u"break manifest")
        QVERIFY(put(manifest, contentOf(manifest).chopped(1)));
    else if (damage == u"remove signature")
        QVERIFY(QFile::remove(manifest + ".sig"));
    else if (damage == u"other key")
        key = SigningKey::generate().publicKeyText();
    else if (damage == u"bad key")
        key = m_publicKey.left(80);
    else if (damage == u"remove latest")
        QVERIFY(QFile::remove(root + "/latest.json"));
    else if (damage == u"point to 9")
        QVERIFY(put(root + "/latest.json", R"({"version":"9"})"));
    else if (damage == u"point out")
        QVERIFY(put(root + "/latest.json", R"({"version":"../3.0"})"));
    else if (damage == u"point to number")
        QVERIFY(put(root + "/latest.json", R"({"version":3.0})"));
    else if (damage == u"expect launcher")
        channel = "launcher";
    else if (damage == u"expect other platform")
        platform = "plan9";
    else if (damage == u"remove blob, flip other")
        QVERIFY(QFile::remove(gameBlob) && put(root + "/blobs/" + hashOf("same bytes"), "same bytez"));

    const CheckReport report = check(root, key, channel, platform);
    QVERIFY2(report.problems.size() == problems.size(), qPrintable(report.problems.join(u'\n')));
    for (const QString& fragment : problems)
        QVERIFY2(anyContains(report.problems, fragment), qPrintable(report.problems.join(u'\n')));
    if (problems.isEmpty()) {
        QCOMPARE(report.summary(), QStringLiteral("ok: version \"3.0\": 5 files (42 bytes), 4 blobs, 0 deltas"));
    }
}

void TestPublish::verifyChecksTheManifestsShape_data()
{
    // %A% and %B% are the hashes of two blobs that exist, %D% of a delta blob that exists, %Z% of one that
    // does not; %S% is this system's name.
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QString>("problem"); // empty: the manifest is sound
    const QByteArray head = R"({"version":"1","channel":"game","platform":"%S%","executable":"a",)";
    const QByteArray fileA = R"({"path":"a","size":1,"sha256":"%A%","executable":true})";
    const auto files = [&](const QByteArray& list) { return head + R"("files":[)" + list + "]}"; };

    QTest::newRow("sound") << files(fileA + R"(,{"path":"b","size":1,"sha256":"%B%"})") << QString();
    QTest::newRow("no channel means the game's") << QByteArray(R"({"version":"1","platform":"%S%","executable":"a",)"
                                                               R"("files":[)" +
                                                               fileA + "]}")
                                                 << QString();
    QTest::newRow("a sound delta")
        << files(R"({"path":"a","size":1,"sha256":"%A%","delta":{"from":"%B%","sha256":"%D%","size":2}})") << QString();
    QTest::newRow("a delta of null is no delta")
        << files(R"({"path":"a","size":1,"sha256":"%A%","delta":null})") << QString();
    QTest::newRow("a missing delta blob")
        << files(R"({"path":"a","size":1,"sha256":"%A%","delta":{"from":"%B%","sha256":"%Z%","size":2}})")
        << R"(is missing (files[0] "a" delta))";
    QTest::newRow("a delta with a bad from")
        << files(R"({"path":"a","size":1,"sha256":"%A%","delta":{"from":"%B%x","sha256":"%D%","size":2}})")
        << R"(files[0] "a" delta: "from" is not 64 lower-case hexadecimal digits)";
    QTest::newRow("a delta with a negative size")
        << files(R"({"path":"a","size":1,"sha256":"%A%","delta":{"from":"%B%","sha256":"%D%","size":-1}})")
        << R"(files[0] "a" delta: "size" is negative)";
    QTest::newRow("a negative size") << files(R"({"path":"a","size":-1,"sha256":"%A%"})")
                                     << R"(files[0] "a": "size" is negative)";
    QTest::newRow("a size that is not an integer")
        << files(R"({"path":"a","size":1.0,"sha256":"%A%"})") << R"(files[0] "a": "size" is missing or not an integer)";
    QTest::newRow("an upper-case hash") << files(R"({"path":"a","size":1,"sha256":"%AU%"})")
                                        << R"(files[0] "a": "sha256" is not 64 lower-case hexadecimal digits)";
    QTest::newRow("a hash with a line break") << files(R"({"path":"a","size":1,"sha256":"%A%\n"})")
                                              << R"(files[0] "a": "sha256" is not 64 lower-case hexadecimal digits)";
    QTest::newRow("a path out of the game folder") << files(fileA + R"(,{"path":"x/../../b","size":1,"sha256":"%B%"})")
                                                   << R"(files[1] "x/../../b": the path leads out of the game folder)";
    QTest::newRow("an absolute path") << files(fileA + R"(,{"path":"/etc/b","size":1,"sha256":"%B%"})")
                                      << R"(files[1] "/etc/b": the path is absolute)";
    QTest::newRow("an empty path") << files(fileA + R"(,{"path":"","size":1,"sha256":"%B%"})")
                                   << R"(files[1] "": the path is empty)";
    QTest::newRow("the same file twice") << files(R"({"path":"b/c","size":1,"sha256":"%B%"},)" + fileA +
                                                  R"(,{"path":"b//./c","size":1,"sha256":"%B%"})")
                                         << R"(files[2] "b//./c" names the same file as files[0] "b/c")";
    QTest::newRow("a file inside a file") << files(fileA + R"(,{"path":"a/b","size":1,"sha256":"%B%"})")
                                          << R"(files[0] "a" is a file, but files[1] "a/b" lies inside it)";
    QTest::newRow("an executable that is not listed")
        << QByteArray(R"({"version":"1","channel":"game","platform":"%S%","executable":"./a","files":[)" + fileA + "]}")
        << R"(the executable "./a" is not the path of one of the files)";
    QTest::newRow("no platform") << QByteArray(R"({"version":"1","executable":"a","files":[)" + fileA + "]}")
                                 << "the manifest names no platform";
    QTest::newRow("a version that is a number")
        << QByteArray(R"({"version":1,"platform":"%S%","executable":"a","files":[)" + fileA + "]}")
        << R"("version" is missing or not text)";
    QTest::newRow("files that are not an array")
        << QByteArray(R"({"version":"1","platform":"%S%","executable":"a","files":{}})")
        << R"("files" is missing or not an array)";
    QTest::newRow("a file that is not an object") << files(fileA + ",\"b\"") << "files[1] is not an object";
    QTest::newRow("a control character is shown escaped")
        << files(fileA + R"(,{"path":"\u001b[31m","size":-1,"sha256":"%B%"})")
        << R"(files[1] "\u001b[31m": "size" is negative)";
}

void TestPublish::verifyChecksTheManifestsShape()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    for (const QByteArray content : {"A", "B", "DD"})
        QVERIFY(put(root + "/blobs/" + hashOf(content), content));
    manifest.replace("%S%", thisSystem.toUtf8())
        .replace("%AU%", hashOf("A").toUpper().toUtf8())
        .replace("%A%", hashOf("A").toUtf8())
        .replace("%B%", hashOf("B").toUtf8())
        .replace("%D%", hashOf("DD").toUtf8())
        .replace("%Z%", hashOf("absent").toUtf8());
    QVERIFY(put(root + "/manifests/1.json", manifest));
    QVERIFY(put(root + "/manifests/1.json.sig", SigningKey::load(m_keyFile).sign(manifest).toLatin1()));
    QVERIFY(put(root + "/latest.json", R"({"version":"1"})"));

    const CheckReport report = check(root, m_publicKey);
    if (problem.isEmpty()) {
        QVERIFY2(report.ok(), qPrintable(report.problems.join(u'\n')));
    } else {
        QVERIFY2(report.problems.size() == 1, qPrintable(report.problems.join(u'\n')));
        QVERIFY2(report.problems.first().startsWith("manifests/1.json: ") ||
                     report.problems.first().startsWith("blobs/"),
                 qPrintable(report.problems.first()));
        QVERIFY2(report.problems.first().contains(problem), qPrintable(report.problems.first()));
    }
}

// The real program, end to end: a key, a release, its check, and a damaged blob found.
void TestPublish::theProgramPublishesAndChecks()
{
    QTemporaryDir dir;
    GameFolder game;
    QVERIFY(game.make(dir.filePath("game")));
    const QString keyFile = dir.filePath("release.key");
    const QString root = dir.filePath("root");

    const Run made = runPublisher({"keygen", "--out", keyFile});
    QCOMPARE(made.exitCode, 0);
    const QString publicKey = QString::fromLatin1(made.out.trimmed());

    const Run published = runPublisher({"release", "--key", keyFile, "--from", game.path, "--to", root, "--version",
                                        "4.1.0", "--executable", "bin/game"});
    QVERIFY2(published.exitCode == 0, published.err.constData());
    QVERIFY(published.out.startsWith("published version 4.1.0: 5 files"));
    QVERIFY(contentOf(root + "/manifests/4.1.0.json").contains(R"("platform":")" + thisSystem.toUtf8() + "\""));

    const Run checked = runPublisher({"verify", "--root", root, "--key", publicKey});
    QCOMPARE(checked.exitCode, 0);
    QCOMPARE(checked.out, QByteArray("ok: version \"4.1.0\": 5 files (42 bytes), 4 blobs, 0 deltas\n"));

    QVERIFY(put(root + "/blobs/" + hashOf("tool"), "toot"));
    const Run damaged = runPublisher({"verify", "--root", root, "--key", publicKey});
    QCOMPARE(damaged.exitCode, 1);
    QCOMPARE(damaged.out, "blobs/" + hashOf("tool").toUtf8() +
                              " does not hash to its name: its content was changed (files[1] \"bin/tool\")\n");

    // A new version with deltas against the latest release in the same root.
    TwoVersions versions;
    QVERIFY(versions.makeFirst(dir.filePath("game2")));
    const QStringList release = {"release", "--key", keyFile,        "--from",   versions.path,
                                 "--to",    root,    "--executable", "bin/game", "--version"};
    QCOMPARE(runPublisher(release + QStringList{"5.0"}).exitCode, 0);
    QVERIFY(versions.makeSecond());
    const Run withDeltas = runPublisher(release + QStringList{"5.1", "--previous", root});
    QVERIFY2(withDeltas.exitCode == 0, withDeltas.err.constData());
    QVERIFY2(withDeltas.out.startsWith("published version 5.1: 6 files (") &&
                 withDeltas.out.contains(" 2 with a delta ("),
             withDeltas.out.constData());
    QVERIFY(runPublisher({"verify", "--root", root, "--key", publicKey}).out.contains(", 2 deltas"));

    // Usage mistakes are told apart from problems found.
    QCOMPARE(runPublisher({"release", "--key", keyFile, "--from", game.path, "--to", root}).exitCode, 2);
    QCOMPARE(runPublisher({"verify", "--root", root, "--key", publicKey, "--out", keyFile}).exitCode, 2);
    QCOMPARE(runPublisher({"publish"}).exitCode, 2);
}

void TestPublish::deltasAgainstThePreviousRelease_data()
{
    QTest::addColumn<bool>("sameRoot");
    QTest::newRow("the previous release in another root") << false;
    // The usual case: once the new version is published, it is the latest there itself.
    QTest::newRow("the previous release in the same root") << true;
}

void TestPublish::deltasAgainstThePreviousRelease()
{
    QFETCH(bool, sameRoot);
    QTemporaryDir dir;
    TwoVersions game;
    QVERIFY(game.makeFirst(dir.filePath("game")));
    const QString previousRoot = dir.filePath("root");
    publishFolder(m_keyFile, game.path, previousRoot, "1");
    QVERIFY(game.makeSecond());
    const QString root = sameRoot ? previousRoot : dir.filePath("new-root");

    const ReleaseSummary summary = publishFolder(m_keyFile, game.path, root, "2", "bin/game", previousRoot);
    QVERIFY(!summary.unchanged);
    QCOMPARE(summary.deltas, 2);
    const QString manifestPath = root + "/manifests/2.json";
    const auto files = manifestFiles(manifestPath);
    QCOMPARE(files.size(), 6);
    const PatchFile pack = files.value("data/pack.bin");
    QVERIFY(pack.delta);
    QCOMPARE(pack.delta->from, hashOf(game.pack));
    QCOMPARE(pack.sha256, hashOf(game.newPack));
    // The file and its copy changed alike: one delta serves both.
    QCOMPARE(files.value("data/pack-copy.bin").delta, pack.delta);
    QCOMPARE(summary.deltaBytes, 2 * pack.delta->size);
    const QString deltaBlob = root + "/blobs/" + pack.delta->sha256;
    const QByteArray delta = contentOf(deltaBlob);
    QCOMPARE(delta.size(), pack.delta->size);
    QCOMPARE(hashOf(delta), pack.delta->sha256);
    QCOMPARE(Delta::apply(game.pack, delta, pack.size), game.newPack);
    QVERIFY2(delta.size() < pack.size / 16, qPrintable(QString::number(delta.size())));
    for (const char* path : {"bin/game", "data/music.ogg", "readme.txt", "data/new.bin"})
        QVERIFY2(!files.value(path).delta, path);
    // The delta sits between the file's hash and its flag (with the encodings after it), its members
    // in their order.
    const QByteArray written = contentOf(manifestPath);
    const QByteArray deltaMember = QStringLiteral(R"("sha256":"%1","delta":{"from":"%2","sha256":"%3","size":%4},")")
                                       .arg(pack.sha256, pack.delta->from, pack.delta->sha256)
                                       .arg(pack.delta->size)
                                       .toUtf8();
    const qsizetype deltaAt = written.indexOf(deltaMember);
    QVERIFY(deltaAt >= 0);
    const qsizetype next = deltaAt + deltaMember.size() - 1;
    QVERIFY(written.mid(next).startsWith(R"("executable":false)") || written.mid(next).startsWith(R"("encodings":[)"));
    const CheckReport report = check(root, m_publicKey);
    QVERIFY2(report.ok(), qPrintable(report.problems.join(u'\n')));
    QCOMPARE(report.deltas, 2);

    // The same version with the same content and the same previous root: nothing is written, although
    // in the same root the latest release is now this version itself.
    const auto published = snapshotOf(root);
    QVERIFY(publishFolder(m_keyFile, game.path, root, "2", "bin/game", previousRoot).unchanged);
    QCOMPARE(snapshotOf(root), published);

    // A damaged delta blob is put right only by a run that makes the same delta again.
    QVERIFY(put(deltaBlob, QByteArray(delta).replace(0, 1, "?")));
    if (sameRoot) {
        const auto damaged = snapshotOf(root);
        QVERIFY(refusalOf([&] {
                    publishFolder(m_keyFile, game.path, root, "2", "bin/game", previousRoot);
                }).contains("did not make that delta again"));
        QCOMPARE(snapshotOf(root), damaged);
    } else {
        const ReleaseSummary repaired = publishFolder(m_keyFile, game.path, root, "2", "bin/game", previousRoot);
        QCOMPARE(repaired.blobsRepaired, 1);
        QCOMPARE(snapshotOf(root), published);
    }

    // A manifest left unsigned by a run without deltas is replaced by one with this run's deltas.
    const QString plainRoot = dir.filePath("plain");
    publishFolder(m_keyFile, game.path, plainRoot, "2");
    QVERIFY(put(manifestPath, contentOf(plainRoot + "/manifests/2.json")));
    QVERIFY(QFile::remove(manifestPath + ".sig"));
    QVERIFY(put(root + "/latest.json", R"({"version":"1"})"));
    QVERIFY(put(deltaBlob, delta));
    const ReleaseSummary completed = publishFolder(m_keyFile, game.path, root, "2", "bin/game", previousRoot);
    QVERIFY(!completed.unchanged);
    QCOMPARE(manifestFiles(manifestPath), files);
    QCOMPARE(contentOf(root + "/latest.json"), QByteArray(R"({"version":"2"})"));
    QVERIFY(check(root, m_publicKey).ok());
}

void TestPublish::anUnchangedFilesCompressedFormIsOfferedAgain_data()
{
    QTest::addColumn<bool>("sameRoot");
    QTest::addColumn<bool>("damaged");
    QTest::newRow("in the same root") << true << false;
    QTest::newRow("from another root") << false << false;
    QTest::newRow("its blob damaged in the previous root") << false << true;
}

// The previous release's compressed form of a file that did not change is offered again as it is (here
// one that the zstd tool made, which the publisher would not make byte for byte): nothing is
// compressed again, and its blob is copied into another root. One whose blob is not intact is made
// anew. Random bytes get no compressed form at all.
void TestPublish::anUnchangedFilesCompressedFormIsOfferedAgain()
{
    QFETCH(bool, sameRoot);
    QFETCH(bool, damaged);
    QTemporaryDir dir;
    const QString game = dir.filePath("game");
    QByteArray text;
    for (int i = 0; text.size() < 40'000; ++i)
        text += "line " + QByteArray::number(i * 7919 % 1000) + " of the text that compresses well\n";
    QVERIFY(put(game + "/bin/game", "game binary", 0755) && put(game + "/text.txt", text) &&
            put(game + "/noise.bin", randomBytes(40'000, 5)));
    const QString previousRoot = dir.filePath("root");
    publishFolder(m_keyFile, game, previousRoot, "1");
    QVERIFY(manifestFiles(previousRoot + "/manifests/1.json").value("noise.bin").encodings.empty());

    // The text's compressed form becomes the zstd tool's own, in a manifest signed again.
    QProcess zstd;
    zstd.start(QStringLiteral("zstd"), {QStringLiteral("-3"), QStringLiteral("-c"), QStringLiteral("-q"),
                                        QStringLiteral("--no-check"), game + "/text.txt"});
    QVERIFY(zstd.waitForFinished(30'000) && zstd.exitCode() == 0);
    const QByteArray theTools = zstd.readAllStandardOutput();
    QVERIFY(theTools.size() < text.size() / 2);
    const QString manifestPath = previousRoot + "/manifests/1.json";
    Json manifest = parseJson(contentOf(manifestPath));
    bool replaced = false;
    for (Json& file : manifest["files"]) {
        if (file["path"] == "text.txt") {
            QCOMPARE(file["encodings"].size(), std::size_t(1));
            file["encodings"][0]["sha256"] = hashOf(theTools).toStdString();
            file["encodings"][0]["size"] = theTools.size();
            replaced = true;
        }
    }
    QVERIFY(replaced);
    const QByteArray changed = toJsonBytes(manifest);
    QVERIFY(put(manifestPath, changed) &&
            put(manifestPath + ".sig", SigningKey::load(m_keyFile).sign(changed).toLatin1()));
    const QString toolsBlob = previousRoot + "/blobs/" + hashOf(theTools);
    QVERIFY(put(toolsBlob, damaged ? QByteArray(theTools).replace(20, 1, "?") : theTools));

    QVERIFY(put(game + "/bin/game", "game binary, next version", 0755));
    const QString root = sameRoot ? previousRoot : dir.filePath("new-root");
    publishFolder(m_keyFile, game, root, "2", "bin/game", previousRoot);
    const auto files = manifestFiles(root + "/manifests/2.json");
    const PatchFile textFile = files.value("text.txt");
    QCOMPARE(textFile.encodings.size(), std::size_t(1));
    const PatchEncoding& offered = textFile.encodings.front();
    QCOMPARE(offered.kind, PatchEncoding::Kind::zstd);
    if (damaged) {
        QVERIFY(offered.sha256 != hashOf(theTools));
        QVERIFY(offered.size < text.size() / 2);
    } else {
        QCOMPARE(offered.sha256, hashOf(theTools));
        QCOMPARE(contentOf(root + "/blobs/" + offered.sha256), theTools);
    }
    QVERIFY(files.value("noise.bin").encodings.empty());
    const CheckReport report = check(root, m_publicKey);
    QVERIFY2(report.ok(), qPrintable(report.problems.join(u'\n')));
}

void TestPublish::previousReleasesThatAreRefused_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("message");
    QTest::newRow("a manifest signed with another key") << "other key"
                                                        << "does not verify with the key";
    QTest::newRow("a manifest changed after signing") << "append to manifest"
                                                      << "does not verify with the key";
    QTest::newRow("no signature") << "remove signature"
                                  << "manifests/1.json.sig is missing";
    QTest::newRow("a manifest the launcher can't read") << "platform number"
                                                        << "is not a manifest the launcher reads";
    QTest::newRow("a manifest of another channel") << "launcher channel"
                                                   << R"(is for channel "launcher")";
    QTest::newRow("no latest.json") << "remove latest"
                                    << "there is no latest.json";
    // The pack's copy comes first in the release's order.
    const QString owner = R"((the file "data/pack-copy.bin" of version "1"))";
    QTest::newRow("an old blob with a byte changed") << "flip blob" << owner + " does not hash to its name";
    QTest::newRow("an old blob cut short") << "shorten blob" << owner + " has 100 bytes, its manifest says 65536";
    QTest::newRow("an old blob missing") << "remove blob" << owner + " is missing";
}

// Refused before anything is written, with the previous release in the same root as the new one.
void TestPublish::previousReleasesThatAreRefused()
{
    QFETCH(QString, damage);
    QFETCH(QString, message);
    QTemporaryDir dir;
    TwoVersions game;
    QVERIFY(game.makeFirst(dir.filePath("game")));
    const QString root = dir.filePath("root");
    publishFolder(m_keyFile, game.path, root, "1");
    const QString manifest = root + "/manifests/1.json";
    const QString blob = root + "/blobs/" + hashOf(game.pack);
    // Signs the manifest again after a change, with the release key unless told otherwise.
    const auto resign = [&](const QByteArray& changed, const QString& keyFile) {
        return put(manifest, changed) && put(manifest + ".sig", SigningKey::load(keyFile).sign(changed).toLatin1());
    };

    if (damage == u"other key") {
        const QString otherKey = dir.filePath("other.key");
        SigningKey::generate().writeNew(otherKey);
        QVERIFY(resign(contentOf(manifest), otherKey));
    } else if (damage == u"append to manifest") {
        QVERIFY(put(manifest, contentOf(manifest) + ' '));
    } else if (damage == u"remove signature") {
        QVERIFY(QFile::remove(manifest + ".sig"));
    } else if (damage == u"platform number") {
        QVERIFY(resign(contentOf(manifest).replace("\"platform\":\"" + thisSystem.toUtf8() + '"', "\"platform\":7"),
                       m_keyFile));
    } else if (damage == u"launcher channel") {
        QVERIFY(resign(contentOf(manifest).replace("\"channel\":\"game\"", "\"channel\":\"launcher\""), m_keyFile));
    } else if (damage == u"remove latest") {
        QVERIFY(QFile::remove(root + "/latest.json"));
    } else if (damage == u"flip blob") {
        QVERIFY(put(blob, QByteArray(game.pack).replace(500, 1, QByteArray(1, char(game.pack[500] ^ 1)))));
    } else if (damage == u"shorten blob") {
        QVERIFY(put(blob, game.pack.left(100)));
    } else if (damage == u"remove blob") {
        QVERIFY(QFile::remove(blob));
    }
    QVERIFY(game.makeSecond());
    const auto before = snapshotOf(root);
    const QString refusal = refusalOf([&] { publishFolder(m_keyFile, game.path, root, "2", "bin/game", root); });
    QVERIFY2(refusal.contains(message), qPrintable(refusal));
    QCOMPARE(snapshotOf(root), before);
}

QTEST_GUILESS_MAIN(TestPublish)
#include "test_publish.moc"
