// From the studio to the player's folder: the release tool makes a key and publishes a folder, the
// development service serves what it wrote, and a fresh installer finds exactly the published files.

#include "releasefixture.h"

#include <QDirIterator>
#include <QProcess>
#include <QTest>

#include <map>

using namespace quenholt;
using namespace quenholt::test;

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run publisher(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(QUENHOLT_PUBLISH), arguments);
    Run run;
    if (!process.waitForFinished(120'000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<ReleaseFixture> f;
    QString publicKey;
    std::map<QString, QByteArray> published; // path -> content

    QString source() const { return f->dir.filePath(QStringLiteral("studio/game")); }

    std::unique_ptr<Patcher> freshPatcher() { return f->patcher(PatcherOptions{.releaseKey = publicKey}); }

private slots:
    void init()
    {
        f = std::make_unique<ReleaseFixture>();
        published = {{"bin/game", "#!/bin/sh\necho playing\n"},
                     {"data/a.pak", QByteArray(70'000, 'a')},
                     {"data/maps/one.map", "one"},
                     {"empty.dat", QByteArray()}};
        for (const auto& [path, content] : published)
            writeFile(source() + u'/' + path, content);
        setOwnerExecutable(source() + "/bin/game", true);

        const QString keyFile = f->dir.filePath(QStringLiteral("studio/release.key"));
        const Run keygen = publisher({"keygen", "--out", keyFile});
        QVERIFY2(keygen.exitCode == 0, keygen.err.constData());
        publicKey = QString::fromLatin1(keygen.out).trimmed();
        QCOMPARE(publicKey.size(), 88);

        const Run release = publisher({"release", "--key", keyFile, "--from", source(), "--to", f->releaseFolder(),
                                       "--version", "1.0", "--executable", "bin/game"});
        QVERIFY2(release.exitCode == 0, release.err.constData());
    }
    void cleanup() { f.reset(); }

    void theInstallerSeesExactlyThePublishedFiles()
    {
        auto patcher = freshPatcher();
        const auto latest = await(patcher->latest());
        QVERIFY2(latest.ok(), latest.errorText().c_str());
        const Manifest& manifest = *latest.value;
        QCOMPARE(manifest.version, QStringLiteral("1.0"));
        QCOMPARE(manifest.platform, std::optional<QString>(q(systemName)));
        QCOMPARE(manifest.channel.value_or(QStringLiteral("game")), QStringLiteral("game"));
        QCOMPARE(manifest.executable, QStringLiteral("bin/game"));

        std::map<QString, PatchFile> listed;
        for (const PatchFile& file : manifest.files)
            listed.emplace(file.path, file);
        QCOMPARE(listed.size(), published.size());
        for (const auto& [path, content] : published) {
            const auto it = listed.find(path);
            QVERIFY2(it != listed.end(), qPrintable(path));
            QCOMPARE(it->second.size, content.size());
            QCOMPARE(it->second.sha256, hexSha256(content));
            QCOMPARE(it->second.executable, path == "bin/game");
            // Every file can be fetched by its hash from the same root.
            QFile blob(f->releaseFolder() + "/blobs/" + it->second.sha256);
            QVERIFY2(blob.open(QIODevice::ReadOnly), qPrintable(path));
            QCOMPARE(blob.readAll(), content);
        }

        // An empty game folder needs every file, whole.
        const auto fresh = await(patcher->plan(manifest));
        QVERIFY2(fresh.ok(), fresh.errorText().c_str());
        QCOMPARE(fresh.value->files.size(), published.size());
        qint64 total = 0;
        for (const auto& [path, content] : published)
            total += content.size();
        QCOMPARE(fresh.value->downloadBytes(), total);
        QVERIFY(fresh.value->stale.isEmpty());

        // The same files put in place by hand (no index yet) are found current by their hashes.
        for (const auto& [path, content] : published)
            writeFile(f->gameFolder() + u'/' + path, content);
        setOwnerExecutable(f->gameFolder() + "/bin/game", true);
        const auto installed = await(freshPatcher()->plan(manifest));
        QVERIFY2(installed.ok(), installed.errorText().c_str());
        QVERIFY(installed.value->isUpToDate());
    }

    void oneChangedByteOfTheManifestIsUnsigned()
    {
        const QString path = f->releaseFolder() + "/manifests/1.0.json";
        QFile manifest(path);
        QVERIFY(manifest.open(QIODevice::ReadWrite));
        QByteArray bytes = manifest.readAll();
        // One hex digit of a file's hash: still a well-formed manifest, so only the signature can tell.
        const qsizetype at = bytes.indexOf(hexSha256("one").toLatin1());
        QVERIFY(at >= 0);
        bytes[at] = bytes[at] == '0' ? '1' : '0';
        QVERIFY(manifest.seek(0));
        QCOMPARE(manifest.write(bytes), bytes.size());
        manifest.close();
        QCOMPARE(endingOf(await(freshPatcher()->latest())), std::string("PatchFailure.unsigned"));
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "test_endtoend.moc"
