// Files fetched through their encodings (a compressed whole file, a zstd patch, a suffix-array
// difference) from the development service: each kind installs and updates, a damaged or unusable
// one hands on to the next way, and a launcher that does not use encodings installs the same
// release from whole files and deltas.

#include "blobs.h"

#include "publish/encoders.h"
#include "support/recordedlog.h"

#include <QTest>

#include <zstd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

using namespace quenholt;
using namespace quenholt::test;

namespace {

// Text that compresses well, as scripts and data tables do.
QByteArray prose(int lines, int seed)
{
    QByteArray bytes;
    for (int i = 0; i < lines; ++i)
        bytes += "line " + QByteArray::number(i * seed % 977) + ": the quick brown fox jumps over the lazy dog\n";
    return bytes;
}

// A whole-file frame of `content` with a window of 2^`windowLog` bytes and no content size in its
// header, so that the encoder can't shrink the window to the content.
QByteArray frameWithWindow(const QByteArray& content, int windowLog)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    QByteArray out(int(ZSTD_compressBound(std::size_t(content.size()))) + 1024, Qt::Uninitialized);
    ZSTD_outBuffer output{out.data(), std::size_t(out.size()), 0};
    ZSTD_inBuffer input{content.constData(), 0, 0}; // fed in a second step: the size stays unknown
    ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
    input = ZSTD_inBuffer{content.constData(), std::size_t(content.size()), 0};
    std::size_t left = 0;
    do {
        left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
    } while (left != 0 && !ZSTD_isError(left));
    ZSTD_freeCCtx(context);
    out.truncate(int(output.pos));
    return out;
}

Json encodingEntry(const QString& kind, const QByteArray& blob, const QByteArray& from = {})
{
    Json entry{{"kind", kind.toStdString()}};
    if (!from.isNull())
        entry["from"] = hexSha256(from).toStdString();
    entry["sha256"] = hexSha256(blob).toStdString();
    entry["size"] = std::int64_t(blob.size());
    return entry;
}

// A file object of a manifest, with `encodings` when not empty.
Json fileEntry(const QString& path, const QByteArray& content, const Json& encodings = Json::array())
{
    Json entry{{"path", path.toStdString()},
               {"size", std::int64_t(content.size())},
               {"sha256", hexSha256(content).toStdString()}};
    if (!encodings.empty())
        entry[std::string(encodingsKey)] = encodings;
    return entry;
}

} // namespace

class TestEncodedUpdates : public QObject {
    Q_OBJECT

    std::unique_ptr<ReleaseFixture> f;
    std::int64_t lastDone = -1;
    std::int64_t lastTotal = -1;

    QString blobName(const QByteArray& bytes) const { return QStringLiteral("blobs/") + hexSha256(bytes); }
    std::string servedBlob(const QByteArray& bytes) const { return ReleaseFixture::servedPath(blobName(bytes)); }
    void putBlob(const QByteArray& bytes) { f->putReleaseFile(blobName(bytes), bytes); }

    // Publishes version `version` of "bin/game" (a small whole file) and `files`, with the blobs of
    // every whole file.
    void publish(const QString& version, const std::map<QString, QByteArray>& files,
                 const std::map<QString, Json>& encodings = {})
    {
        const QByteArray game = "#!/bin/sh\necho game\n";
        putBlob(game);
        Json list = Json::array({fileEntry(QStringLiteral("bin/game"), game)});
        for (const auto& [path, content] : files) {
            putBlob(content);
            const auto found = encodings.find(path);
            list.push_back(fileEntry(path, content, found == encodings.end() ? Json::array() : found->second));
        }
        const Json manifest{
            {"version", version.toStdString()}, {"executable", "bin/game"}, {"files", list}, {"platform", systemName}};
        f->publish(toJsonBytes(manifest), version);
    }

    // Installs the latest release as the game update does; what the last progress report said is kept.
    Outcome<Done> update(PatcherOptions options = {})
    {
        auto patcher = f->patcher(std::move(options));
        const auto latest = await(patcher->latest());
        if (!latest.ok())
            return Outcome<Done>{std::nullopt, latest.error};
        const auto plan = await(patcher->plan(*latest.value));
        if (!plan.ok())
            return Outcome<Done>{std::nullopt, plan.error};
        f->server->clearSeen();
        return await(patcher->apply(*plan.value, {}, {}, [this](std::int64_t done, std::int64_t total) {
            lastDone = done;
            lastTotal = total;
        }));
    }

    // The blobs asked for since the update began, in order (one entry per request).
    std::vector<std::string> blobsFetched() const
    {
        std::vector<std::string> blobs;
        const std::string prefix = ReleaseFixture::servedPath(QStringLiteral("blobs/"));
        for (const auto& request : f->server->seen()) {
            if (request.path.starts_with(prefix))
                blobs.push_back(request.path);
        }
        return blobs;
    }

    QByteArray installed(const QString& path) const { return readFile(f->gameFolder() + u'/' + path); }

private slots:
    void init()
    {
        f = std::make_unique<ReleaseFixture>();
        lastDone = lastTotal = -1;
    }
    void cleanup() { f.reset(); }

    // Each kind alone: a fresh install from the compressed file, an update from each patch kind. Only
    // that blob is fetched (the small executable comes whole), and progress counts its bytes.
    void eachKindInstallsAndUpdates_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("compressed whole file") << "zstd";
        QTest::newRow("zstd patch") << "zstd-patch";
        QTest::newRow("suffix-array difference") << "sadiff";
        QTest::newRow("lzma patch") << "lzma-patch";
    }
    void eachKindInstallsAndUpdates()
    {
        QFETCH(QString, kind);
        const QString path = QStringLiteral("data/world.pak");
        const QByteArray old = noise(30'000, 7) + prose(20'000, 3);
        const QByteArray next = edited(edited(old, 1000, "changed in version 2"), 500'000, QByteArray(300, 'x'));
        const bool patch = kind != u"zstd";
        QByteArray blob;
        if (kind == u"zstd")
            blob = publish::zstdCompress(next, 19);
        else if (kind == u"zstd-patch")
            blob = publish::zstdPatch(old, next, 19);
        else if (kind == u"sadiff")
            blob = publish::saDiff(old, next, 19);
        else
            blob = publish::publishedLzmaPatch(old, next);
        QVERIFY(blob.size() < next.size() / 2);
        putBlob(blob);

        if (patch) {
            publish(QStringLiteral("1"), {{path, old}});
            QVERIFY(update().ok());
            QCOMPARE(installed(path), old);
        }
        publish(QStringLiteral("2"), {{path, next}},
                {{path, Json::array({encodingEntry(kind, blob, patch ? old : QByteArray())})}});
        const auto outcome = update();
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        QCOMPARE(installed(path), next);
        std::vector<std::string> expected{servedBlob(blob)};
        if (!patch)
            expected.insert(expected.begin(), servedBlob("#!/bin/sh\necho game\n"));
        std::vector<std::string> fetched = blobsFetched();
        std::sort(fetched.begin(), fetched.end()); // several download at once
        std::sort(expected.begin(), expected.end());
        QCOMPARE(fetched, expected);
        QCOMPARE(lastDone, lastTotal);
        QCOMPARE(lastTotal, std::int64_t(blob.size()) + (patch ? 0 : 20));
        QVERIFY(!QFileInfo::exists(f->gameFolder() + u'/' + path + QStringLiteral(".part")));

        // Installed and vouched for: nothing more to fetch.
        QVERIFY(update().ok());
        QVERIFY(blobsFetched().empty());
    }

    // An encoding that can't be used costs its own bytes and hands on to the next way; the file is
    // then fetched whole, and the folder ends up with the release's content all the same. The log
    // says which way failed and why before it says that the next way is tried.
    void anUnusableEncodingFallsBackToTheWholeFile_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("attempts"); // requests for the encoding's blob
        QTest::addColumn<QString>("why");  // in the log: $blob, $size, $got and $next stand for their hashes and size
        const QString building = QStringLiteral("failed: building the file from the ");
        QTest::newRow("a damaged frame") << "damaged" << 1
                                         << building + "zstd-patch of data/world.pak - quenholt::FormatError The "
                                                       "zstd frame is damaged";
        QTest::newRow("a frame of a larger file")
            << "larger" << 1
            << building +
                   "zstd of data/world.pak - quenholt::FormatError The zstd frame is for a file of another size.";
        QTest::newRow("a window over the limit")
            << "window" << 1
            << building +
                   "zstd of data/world.pak - quenholt::FormatError The zstd frame's window is larger than allowed.";
        QTest::newRow("an lzma patch with a byte after its end")
            << "lzma trailing" << 1
            << building + "lzma-patch of data/world.pak - quenholt::FormatError Bytes follow the lzma patch.";
        QTest::newRow("an lzma patch from a version no longer there")
            << "lzma source changed" << 1
            << building + "lzma-patch of data/world.pak - quenholt::FormatError An lzma patch match reaches back "
                          "past the old file.";
        QTest::newRow("a patch from a version no longer there")
            << "source changed" << 1 << "The zstd-patch of data/world.pak built a file whose SHA-256 is not $next";
        QTest::newRow("the connection cut mid-patch")
            << "cut" << 2
            << "download failed: zstd-patch of data/world.pak, blob blobs/$blob: no whole answer (its failure is the "
               "line before); size expected $size, received 40";
        QTest::newRow("a blob that is not what its name says")
            << "flipped" << 1
            << "The zstd-patch of data/world.pak is damaged: its blob's SHA-256 is $got instead of $blob";
    }
    void anUnusableEncodingFallsBackToTheWholeFile()
    {
        QFETCH(QString, fault);
        QFETCH(int, attempts);
        QFETCH(QString, why);
        const QString path = QStringLiteral("data/world.pak");
        // Larger than a whole-file frame's window may be, so that a window of the limit's next power
        // of two is one the content could have used.
        const QByteArray old = prose(200'000, 11);
        const QByteArray next = edited(old, 5000, "changed in version 2");
        publish(QStringLiteral("1"), {{path, old}});
        QVERIFY(update().ok());

        QString kind = QStringLiteral("zstd-patch");
        QByteArray blob = publish::zstdPatch(old, next, 9);
        QByteArray from = old;
        if (fault == u"damaged") {
            blob[blob.size() / 2] = char(blob[blob.size() / 2] ^ 0x55);
        } else if (fault == u"larger") {
            kind = QStringLiteral("zstd");
            from = QByteArray();
            blob = publish::zstdCompress(next + "and more", 9);
        } else if (fault == u"window") {
            kind = QStringLiteral("zstd");
            from = QByteArray();
            blob = frameWithWindow(next, 24);
        } else if (fault.startsWith(u"lzma")) {
            kind = QStringLiteral("lzma-patch");
            blob = publish::publishedLzmaPatch(old, next);
            if (fault == u"lzma trailing")
                blob += '\0';
            else
                writeFile(f->gameFolder() + u'/' + path, noise(old.size(), 5));
        } else if (fault == u"source changed") {
            // The installed old version was changed behind the installer's back: the index still
            // names the version the patch starts from.
            writeFile(f->gameFolder() + u'/' + path, noise(old.size(), 5));
        }
        QVERIFY(blob.size() < next.size());
        putBlob(blob);
        if (fault == u"cut")
            f->server->breakBody(servedBlob(blob), devserver::BodyFault{devserver::BodyFault::Kind::endEarly, 40});
        if (fault == u"flipped")
            f->server->breakBody(servedBlob(blob), devserver::BodyFault{devserver::BodyFault::Kind::flipByte, 3});
        publish(QStringLiteral("2"), {{path, next}}, {{path, Json::array({encodingEntry(kind, blob, from)})}});

        const RecordedLog log;
        QVERIFY(log.isOpen());
        const auto outcome = update();
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        QCOMPARE(installed(path), next);
        QByteArray flipped = blob;
        flipped[3] = char(flipped[3] ^ 0xFF);
        why.replace(QStringLiteral("$blob"), hexSha256(blob))
            .replace(QStringLiteral("$size"), QString::number(blob.size()))
            .replace(QStringLiteral("$got"), hexSha256(flipped))
            .replace(QStringLiteral("$next"), hexSha256(next));
        const QStringList fallbacks =
            log.messages(QStringLiteral("The \\S+ of data/world.pak did not .*; the next way is tried"));
        QCOMPARE(fallbacks.size(), 1);
        QVERIFY2(fallbacks[0].startsWith(QStringLiteral("The ") + kind + QStringLiteral(" of ")),
                 qPrintable(fallbacks[0]));
        const QString text = log.text();
        QVERIFY2(text.contains(why), qPrintable(why));
        QVERIFY(text.indexOf(why) < text.indexOf(fallbacks[0]));
        std::vector<std::string> expected(std::size_t(attempts), servedBlob(blob));
        expected.push_back(servedBlob(next));
        QCOMPARE(blobsFetched(), expected);
        // The encoding's bytes stay counted; the whole file's come on top.
        QCOMPARE(lastDone, lastTotal);
        QVERIFY(lastTotal >= next.size());
        QVERIFY(!QFileInfo::exists(f->gameFolder() + u'/' + path + QStringLiteral(".part")));
    }

    // The smallest way first: of a compressed form and a patch, the patch; kinds this launcher does
    // not know are passed over. A launcher that does not use encodings fetches the whole files of the
    // same signed release.
    void theSmallestKnownWayFirstAndNoneWithoutEncodings_data()
    {
        QTest::addColumn<bool>("useEncodings");
        QTest::newRow("with encodings") << true;
        QTest::newRow("without") << false;
    }
    void theSmallestKnownWayFirstAndNoneWithoutEncodings()
    {
        QFETCH(bool, useEncodings);
        const QString path = QStringLiteral("data/table.json");
        const QByteArray old = prose(5000, 5);
        const QByteArray next = edited(old, 2000, "a changed row");
        publish(QStringLiteral("1"), {{path, old}});
        QVERIFY(update().ok());

        const QByteArray compressed = publish::zstdCompress(next, 19);
        const QByteArray patch = publish::zstdPatch(old, next, 19);
        QVERIFY(patch.size() < compressed.size());
        putBlob(compressed);
        putBlob(patch);
        const Json unknown{{"kind", "teleport"}, {"sha256", "not even a hash"}, {"size", 1}};
        publish(QStringLiteral("2"), {{path, next}},
                {{path, Json::array({encodingEntry(QStringLiteral("zstd"), compressed), unknown,
                                     encodingEntry(QStringLiteral("zstd-patch"), patch, old)})}});

        const auto outcome = update(PatcherOptions{.useEncodings = useEncodings});
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        QCOMPARE(installed(path), next);
        QCOMPARE(blobsFetched(), std::vector<std::string>{servedBlob(useEncodings ? patch : next)});
    }
};

QTEST_GUILESS_MAIN(TestEncodedUpdates)
#include "test_encodedupdates.moc"
