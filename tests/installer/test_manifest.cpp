// Reading release manifests: which entries are taken, which are corrupt, which are of the wrong shape,
// and where the executable lies.

#include "installertesting.h"

#include <QTest>

using namespace quenholt;
using namespace quenholt::test;

Q_DECLARE_METATYPE(quenholt::PatchFile)

namespace {

const std::string hashA = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string hashB = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

Json entry(Json size, Json sha256)
{
    return Json{{"path", "a"}, {"size", std::move(size)}, {"sha256", std::move(sha256)}};
}

Json manifestWith(Json files)
{
    return Json{{"version", "1.0"}, {"executable", "bin/game"}, {"files", std::move(files)}, {"platform", "linux"}};
}

template <typename Read> std::string endingOfReading(Read read)
{
    try {
        read();
        return "ok";
    } catch (const PatchException& e) {
        return toText(e.failure);
    } catch (const MalformedAnswer&) {
        return "MalformedAnswer";
    } catch (const FormatError&) {
        return "FormatError";
    }
}

} // namespace

class TestManifest : public QObject {
    Q_OBJECT

private slots:
    void readsAManifestInItsOrder()
    {
        const Json files =
            Json::array({Json{{"path", "bin/game"}, {"size", 12}, {"sha256", hashA}, {"executable", true}},
                         Json{{"path", "data/a.pak"},
                              {"size", 0},
                              {"sha256", hashB},
                              {"delta", Json{{"from", hashA}, {"sha256", hashB}, {"size", 7}}}}});
        const Json document = Json{{"version", "2.1"},   {"executable", "bin/game"}, {"files", files},
                                   {"channel", nullptr}, {"platform", "linux"},      {"extra", Json::array({1, 2})}};
        const Manifest manifest = Manifest::fromJson(parseJson(text(document)));
        const Manifest expected{
            QStringLiteral("linux"),
            std::nullopt,
            QStringLiteral("2.1"),
            QStringLiteral("bin/game"),
            {PatchFile{QStringLiteral("bin/game"), 12, q(hashA), std::nullopt, true},
             PatchFile{QStringLiteral("data/a.pak"), 0, q(hashB), PatchDelta{q(hashA), q(hashB), 7}, false}}};
        QVERIFY(manifest == expected);
    }

    // One file entry: what is taken from it.
    void readsFileEntries_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<PatchFile>("expected");
        const Json base = entry(3, hashA);
        const PatchFile plain{QStringLiteral("a"), 3, q(hashA), std::nullopt, false};
        PatchFile runnable = plain;
        runnable.executable = true;
        PatchFile withDelta = plain;
        withDelta.delta = PatchDelta{q(hashB), q(hashA), 0};
        PatchFile empty = plain;
        empty.size = 0;
        auto row = [](const char* name, const Json& entry, const PatchFile& expected) {
            QTest::newRow(name) << text(entry) << expected;
        };

        row("executable true", with(base, "executable", true), runnable);
        row("executable as the text true", with(base, "executable", "true"), plain);
        row("executable 1", with(base, "executable", 1), plain);
        row("executable false", with(base, "executable", false), plain);
        row("no executable", base, plain);
        row("delta null", with(base, "delta", nullptr), plain);
        row("delta a text", with(base, "delta", "patch.bin"), plain);
        row("delta an array", with(base, "delta", Json::array({1})), plain);
        row("delta of size 0", with(base, "delta", Json{{"size", 0}, {"from", hashB}, {"sha256", hashA}}), withDelta);
        row("size 0", entry(0, hashA), empty);

        // Encodings: the kinds this launcher knows, in the list's order; anything else is passed over.
        const Json zstd{{"kind", "zstd"}, {"sha256", hashB}, {"size", 2}};
        const Json patch{{"kind", "zstd-patch"}, {"from", hashB}, {"sha256", hashA}, {"size", 1}};
        const Json sadiff{{"kind", "sadiff"}, {"from", hashA}, {"sha256", hashB}, {"size", 0}};
        PatchFile encoded = plain;
        encoded.encodings = {PatchEncoding{PatchEncoding::Kind::zstd, QString(), q(hashB), 2},
                             PatchEncoding{PatchEncoding::Kind::zstdPatch, q(hashB), q(hashA), 1},
                             PatchEncoding{PatchEncoding::Kind::saDiff, q(hashA), q(hashB), 0}};
        row("encodings of every kind", with(base, "encodings", Json::array({zstd, patch, sadiff})), encoded);
        PatchFile onlyPatch = plain;
        onlyPatch.encodings = {encoded.encodings[1]};
        row("unknown kinds and odd elements skipped",
            with(base, "encodings",
                 Json::array({Json{{"kind", "brotli"}, {"sha256", "not a hash"}}, patch, 7, Json{{"sha256", hashA}},
                              Json{{"kind", 3}, {"size", -1}}})),
            onlyPatch);
        row("encodings not an array", with(base, "encodings", zstd), plain);
        row("encodings null", with(base, "encodings", nullptr), plain);
        PatchFile zstdWithFrom = plain;
        zstdWithFrom.encodings = {encoded.encodings[0]};
        row("a from on a whole-file kind is not read", with(base, "encodings", Json::array({with(zstd, "from", 5)})),
            zstdWithFrom);
    }
    void readsFileEntries()
    {
        QFETCH(QByteArray, entry);
        QFETCH(PatchFile, expected);
        QVERIFY(PatchFile::fromJson(parseJson(entry)) == expected);
        // The same entry inside a manifest gives the same file.
        const Manifest manifest = Manifest::fromJson(parseJson(text(manifestWith(Json::array({parseJson(entry)})))));
        QCOMPARE(manifest.files.size(), 1u);
        QVERIFY(manifest.files[0] == expected);
    }

    // Entries that fail the whole manifest, and how.
    void refusesBadEntries_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("ending");
        const QString corrupt = QStringLiteral("PatchFailure.corrupt");
        const QString malformed = QStringLiteral("MalformedAnswer");
        auto row = [](const char* name, const Json& entry, const QString& ending) {
            QTest::newRow(name) << text(entry) << ending;
        };
        std::string upper = hashA;
        for (char& c : upper)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        auto delta = [](Json size, Json from, Json sha256) {
            return with(entry(3, hashA), "delta", Json{{"size", size}, {"from", from}, {"sha256", sha256}});
        };

        row("size -1", entry(-1, hashA), corrupt);
        row("size as a text", entry("3", hashA), malformed);
        row("size as a real", entry(3.0, hashA), malformed);
        row("size past 64 bits", entry(std::uint64_t(18446744073709551615u), hashA), malformed);
        row("no size", without(entry(3, hashA), "size"), malformed);
        row("hash in upper case", entry(3, upper), corrupt);
        row("hash of 63 digits", entry(3, hashA.substr(0, 63)), corrupt);
        row("hash of 65 digits", entry(3, hashA + "0"), corrupt);
        row("hash with a trailing line break", entry(3, hashA + "\n"), corrupt);
        row("hash not a text", entry(3, 7), malformed);
        row("size read before the hash", entry(-1, "nope"), corrupt);
        row("a size of the wrong type before a bad hash", entry(true, "nope"), malformed);
        row("delta size -1", delta(-1, hashB, hashA), corrupt);
        row("delta with a bad from", delta(4, "abc", hashA), corrupt);
        row("delta with a bad hash", delta(4, hashB, upper), corrupt);
        row("delta without from", with(entry(3, hashA), "delta", Json{{"size", 4}, {"sha256", hashB}}), malformed);
        auto encoding = [](const Json& element) { return with(entry(3, hashA), "encodings", Json::array({element})); };
        const Json patch{{"kind", "sadiff"}, {"from", hashB}, {"sha256", hashA}, {"size", 4}};
        row("encoding size -1", encoding(with(patch, "size", -1)), corrupt);
        row("encoding with a bad hash", encoding(with(patch, "sha256", upper)), corrupt);
        row("encoding with a bad from", encoding(with(patch, "from", "abc")), corrupt);
        row("patch encoding without from", encoding(without(patch, "from")), malformed);
        row("encoding without size", encoding(without(patch, "size")), malformed);
        row("no path", without(entry(3, hashA), "path"), malformed);
        row("path a number", with(entry(3, hashA), "path", 5), malformed);
        row("a bad hash before a missing path", without(entry(3, "x"), "path"), corrupt);
    }
    void refusesBadEntries()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QString, ending);
        const Json files = Json::array({Json{{"path", "b"}, {"size", 1}, {"sha256", hashB}}, parseJson(entry)});
        const QByteArray document = text(manifestWith(files));
        QCOMPARE(q(endingOfReading([&] { Manifest::fromJson(parseJson(document)); })), ending);
    }

    void manifestShapes_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("ending");
        const Json files = Json::array({Json{{"path", "bin/game"}, {"size", 1}, {"sha256", hashA}}});
        const Json good = manifestWith(files);
        const QString ok = QStringLiteral("ok");
        const QString malformed = QStringLiteral("MalformedAnswer");
        auto row = [](const char* name, const Json& document, const QString& ending) {
            QTest::newRow(name) << text(document) << ending;
        };
        row("well formed", good, ok);
        row("an empty file list", manifestWith(Json::array()), ok);
        row("channel and platform null", with(with(good, "channel", nullptr), "platform", nullptr), ok);
        row("neither channel nor platform", without(good, "platform"), ok);
        row("channel a number", with(good, "channel", 1), malformed);
        row("platform an array", with(good, "platform", Json::array({"linux"})), malformed);
        row("files an object", with(good, "files", Json{{"a", 1}}), malformed);
        row("a file that is a number", manifestWith(Json::array({1})), malformed);
        row("version a number", with(good, "version", 12), malformed);
        row("no version", without(good, "version"), malformed);
        row("no executable", without(good, "executable"), malformed);
        row("no files", without(good, "files"), malformed);
        row("an array", Json::array({good}), malformed);
    }
    void manifestShapes()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, ending);
        QCOMPARE(q(endingOfReading([&] { Manifest::fromJson(parseJson(document)); })), ending);
    }

    void executableIn_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("expected"); // empty: unsafePath
        const QStringList usual{QStringLiteral("data/a.pak"), QStringLiteral("bin/game")};
        QTest::newRow("a listed file") << "bin/game" << usual << "/games/quenholt/bin/game";
        QTest::newRow("not listed") << "bin/other" << usual << QString();
        QTest::newRow("listed only in another spelling") << "bin//game" << usual << QString();
        QTest::newRow("spelled loosely but listed")
            << "bin/./tools//game" << QStringList{"bin/./tools//game"} << "/games/quenholt/bin/tools/game";
        QTest::newRow("absolute inside the folder")
            << "/games/quenholt/bin/game" << QStringList{"/games/quenholt/bin/game"} << QString();
        QTest::newRow("leads out of the folder") << "../game" << QStringList{"../game"} << QString();
        QTest::newRow("into a sibling folder") << "../quenholt2/game" << QStringList{"../quenholt2/game"} << QString();
        QTest::newRow("the folder itself") << "." << QStringList{"."} << QString();
    }
    void executableIn()
    {
        QFETCH(QString, executable);
        QFETCH(QStringList, paths);
        QFETCH(QString, expected);
        Manifest manifest;
        manifest.version = QStringLiteral("1");
        manifest.executable = executable;
        for (const QString& path : paths)
            manifest.files.push_back(PatchFile{path, 1, q(hashA), std::nullopt, true});
        QString found;
        const std::string ending = endingOfReading([&] { found = manifest.executableIn("/games/quenholt/"); });
        if (expected.isEmpty()) {
            QCOMPARE(ending, std::string("PatchFailure.unsafePath"));
        } else {
            QCOMPARE(ending, std::string("ok"));
            QCOMPARE(found, expected);
        }
    }
};

QTEST_GUILESS_MAIN(TestManifest)
#include "test_manifest.moc"
