// From the studio to the player's folder: the release tool makes a key and publishes a folder, the
// development service serves what it wrote, and a fresh installer finds exactly the published files.

#include "publishing.h"
#include "releasefixture.h"

#include <QTest>

#include <map>

using namespace quenholt;
using namespace quenholt::test;

class TestEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<ReleaseFixture> f;
    QString publicKey;
    std::map<QString, QByteArray> published; // path -> content

    QString source() const { return f->dir.filePath(QStringLiteral("studio/game")); }
    QString keyFile() const { return f->dir.filePath(QStringLiteral("studio/release.key")); }

    // Installs the latest release into the game folder as the game update does.
    Outcome<Done> update() { return installLatest(*freshPatcher()); }

    std::vector<std::string> blobsFetched() const
    {
        std::vector<std::string> blobs;
        for (const auto& request : f->server->seen()) {
            const std::string prefix = ReleaseFixture::servedPath(QStringLiteral("blobs/"));
            if (request.path.starts_with(prefix))
                blobs.push_back(request.path.substr(prefix.size()));
        }
        std::sort(blobs.begin(), blobs.end());
        return blobs;
    }

    std::unique_ptr<Patcher> freshPatcher() { return f->patcher(PatcherOptions{.releaseKey = publicKey}); }

private slots:
    void init()
    {
        f = std::make_unique<ReleaseFixture>();
        published = {{"bin/game", "#!/bin/sh\necho playing\n"},
                     {"data/a.pak", QByteArray(70'000, 'a')},
                     {"data/maps/one.map", "one"},
                     {"data/twin-a.pak", noise(300'000, 1)},
                     {"data/twin-b.pak", noise(300'000, 1)},
                     {"data/world.pak", noise(200'000, 2)},
                     {"empty.dat", QByteArray()}};
        for (const auto& [path, content] : published)
            writeFile(source() + u'/' + path, content);
        setOwnerExecutable(source() + "/bin/game", true);

        const PublisherRun keygen = runPublisher({"keygen", "--out", keyFile()});
        QVERIFY2(keygen.exitCode == 0, keygen.err.constData());
        publicKey = QString::fromLatin1(keygen.out).trimmed();
        QCOMPARE(publicKey.size(), 88);

        const PublisherRun release = runPublisher({"release", "--key", keyFile(), "--from", source(), "--to",
                                                   f->releaseFolder(), "--version", "1.0", "--executable", "bin/game"});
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

        // Only the file that compresses well has a compressed form (noise does not shrink by 3%); it
        // decodes to the file.
        const PatchFile& runs = listed.at("data/a.pak");
        QCOMPARE(runs.encodings.size(), std::size_t(1));
        QCOMPARE(runs.encodings[0].kind, PatchEncoding::Kind::zstd);
        QVERIFY(runs.encodings[0].size < 1000);
        for (const auto& [path, file] : listed)
            QVERIFY2(path == "data/a.pak" || file.encodings.empty(), qPrintable(path));

        // An empty game folder needs every file: the one compressed, the others whole.
        const auto fresh = await(patcher->plan(manifest));
        QVERIFY2(fresh.ok(), fresh.errorText().c_str());
        QCOMPARE(fresh.value->files.size(), published.size());
        qint64 total = 0;
        for (const auto& [path, content] : published)
            total += content.size();
        QCOMPARE(fresh.value->downloadBytes(), total - runs.size + runs.encodings[0].size);
        QVERIFY(fresh.value->stale.isEmpty());

        // The same files put in place by hand (no index yet) are found current by their hashes.
        for (const auto& [path, content] : published)
            writeFile(f->gameFolder() + u'/' + path, content);
        setOwnerExecutable(f->gameFolder() + "/bin/game", true);
        const auto installed = await(freshPatcher()->plan(manifest));
        QVERIFY2(installed.ok(), installed.errorText().c_str());
        QVERIFY(installed.value->isUpToDate());
    }

    // Version 1 installed into an empty folder; version 2 published with deltas against it (files
    // edited in place, one added, one removed, two copies of one file where one copy is the other's
    // delta source) and installed over it from the deltas; then nothing is left to do.
    void installsAndUpdatesFromDeltas_data()
    {
        QTest::addColumn<bool>("encodings");
        QTest::newRow("deltas only") << false;
        QTest::newRow("with encodings") << true;
    }
    void installsAndUpdatesFromDeltas()
    {
        QFETCH(bool, encodings);
        const auto installed = update();
        QVERIFY2(installed.ok(), installed.errorText().c_str());
        QCOMPARE(treeOf(f->gameFolder()), published);
        QVERIFY(QFileInfo(f->gameFolder() + "/bin/game").permissions().testFlag(QFileDevice::ExeOwner));

        std::map<QString, QByteArray> next = published;
        next["data/twin-a.pak"] = edited(published["data/twin-a.pak"], 1000, "edited in the first copy");
        next["data/twin-b.pak"] = edited(published["data/twin-b.pak"], 250'000, "edited in the second copy");
        next["data/world.pak"] = edited(published["data/world.pak"], 100'000, QByteArray(100, 'w'));
        next.erase("data/maps/one.map");
        next["data/new.txt"] = "added in version 2";
        QFile::remove(source() + "/data/maps/one.map");
        for (const QString path : {"data/twin-a.pak", "data/twin-b.pak", "data/world.pak", "data/new.txt"})
            writeFile(source() + u'/' + path, next[path]);
        QStringList arguments{"release",          "--key",     keyFile(), "--from",       source(),   "--to",
                              f->releaseFolder(), "--version", "2.0",     "--executable", "bin/game", "--previous",
                              f->releaseFolder()};
        if (!encodings)
            arguments.append("--no-encodings");
        const PublisherRun release = runPublisher(arguments);
        QVERIFY2(release.exitCode == 0, release.err.constData());

        const auto latest = await(freshPatcher()->latest());
        QVERIFY(latest.ok());
        std::vector<std::string> deltas;
        std::vector<std::string> patches; // the smallest way of each edited file
        qint64 deltaBytes = 0;
        qint64 patchBytes = 0;
        for (const PatchFile& file : latest.value->files) {
            if (!file.delta)
                continue;
            deltas.push_back(file.delta->sha256.toStdString());
            deltaBytes += file.delta->size;
            // With encodings, each edited file also has a patch against version 1, smaller than its delta.
            std::vector<PatchEncoding> offered;
            for (const PatchEncoding& encoding : file.encodings)
                if (encoding.isPatch() && encoding.from == file.delta->from)
                    offered.push_back(encoding);
            QCOMPARE(offered.size(), std::size_t(encodings ? 1 : 0));
            if (encodings) {
                QVERIFY2(offered[0].size < file.delta->size, qPrintable(file.path));
                patches.push_back(offered[0].sha256.toStdString());
                patchBytes += offered[0].size;
            }
        }
        QCOMPARE(deltas.size(), std::size_t(3));
        if (encodings)
            QVERIFY(patchBytes < deltaBytes);

        f->server->clearSeen();
        const auto updated = update();
        QVERIFY2(updated.ok(), updated.errorText().c_str());
        QCOMPARE(treeOf(f->gameFolder()), next);
        // The three edited files came as deltas (or, with encodings, as their smaller patches); only
        // the added one came whole.
        std::vector<std::string> expected = encodings ? patches : deltas;
        expected.push_back(hexSha256("added in version 2").toStdString());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(blobsFetched(), expected);

        f->server->clearSeen();
        QVERIFY(update().ok());
        QVERIFY(blobsFetched().empty());
        QCOMPARE(treeOf(f->gameFolder()), next);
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
