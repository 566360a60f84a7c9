// The installed index and the checks of files in the game folder: the path rule, reading and
// writing ".installed.json", whether a file is current, hashing, saving, and the executable's check.

#include "installertesting.h"
#include "support/deepjson.h"

#include "platform/launcherplatform.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace quenholt;
using namespace quenholt::test;

namespace {

const std::string hashA = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The modification time the tests give files: 1700000000.123456789 s after the epoch.
constexpr std::int64_t fileSeconds = 1'700'000'000;
constexpr long fileNanoseconds = 123'456'789;
constexpr std::int64_t fileMs = 1'700'000'000'123;

std::optional<Json> entryOf(const QByteArray& text)
{
    return text.isEmpty() ? std::nullopt : std::optional<Json>(parseJson(text));
}

} // namespace

class TestInstalledIndex : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Patcher> patcher;

    QString folder() const { return dir->filePath(QStringLiteral("game")); }
    QString inFolder(const QString& relative) const { return folder() + u'/' + relative; }
    void install(const QString& relative, const QByteArray& content)
    {
        writeFile(inFolder(relative), content);
        setModified(inFolder(relative), fileSeconds, fileNanoseconds);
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

    void pathRule_data()
    {
        QTest::addColumn<QString>("path");     // "<folder>" stands for the game folder
        QTest::addColumn<QString>("expected"); // inside the folder; empty: unsafePath
        QTest::newRow("plain") << "data/a.pak"
                               << "data/a.pak";
        QTest::newRow("loosely spelled") << "a//b/./c"
                                         << "a/b/c";
        QTest::newRow("trailing slash") << "a/b/"
                                        << "a/b";
        QTest::newRow("three dots are a name") << "..."
                                               << "...";
        QTest::newRow("names that begin with dots") << ".cfg/..a/.b"
                                                    << ".cfg/..a/.b";
        QTest::newRow("down and back up") << "a/../b"
                                          << "b";
        QTest::newRow("up and out") << "../x" << QString();
        QTest::newRow("down and out") << "a/../../x" << QString();
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("dot") << "." << QString();
        QTest::newRow("down and back to the folder") << "a/.." << QString();
        QTest::newRow("absolute elsewhere") << "/etc/x" << QString();
        QTest::newRow("a sibling sharing the name's start") << "../game2/x" << QString();
        QTest::newRow("that sibling, absolute") << "<folder>2/x" << QString();
        QTest::newRow("the folder itself, absolute") << "<folder>" << QString();
        QTest::newRow("absolute inside") << "<folder>/sub/x"
                                         << "sub/x";
        QTest::newRow("absolute, out and back in") << "<folder>/../game/x"
                                                   << "x";
    }
    void pathRule()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        path.replace(QStringLiteral("<folder>"), folder());
        QString resolved;
        std::string ending = "ok";
        try {
            resolved = PatcherAccess::localPath(*patcher, path);
        } catch (const PatchException& e) {
            ending = toText(e.failure);
        }
        if (expected.isEmpty()) {
            QCOMPARE(ending, std::string("PatchFailure.unsafePath"));
        } else {
            QCOMPARE(ending, std::string("ok"));
            QCOMPARE(resolved, inFolder(expected));
        }
    }

    // The game folder is compared in its normal form however it was given.
    void pathRuleNormalisesTheFolder()
    {
        Patcher loose(QUrl(QStringLiteral("http://127.0.0.1:9/")), nullptr, dir->path() + "/./game//", fixedToken({}));
        QCOMPARE(PatcherAccess::localPath(loose, QStringLiteral("a")), inFolder(QStringLiteral("a")));
        QVERIFY_THROWS_EXCEPTION(PatchException, PatcherAccess::localPath(loose, QStringLiteral("../game2/a")));
    }

    void readsTheIndex_data()
    {
        QTest::addColumn<QByteArray>("index"); // null: no index file
        QTest::addColumn<QStringList>("members");
        const Json member = Json{{"sha256", hashA}, {"modified", fileMs}};
        QTest::newRow("no index") << QByteArray() << QStringList();
        QTest::newRow("empty file") << QByteArray("") << QStringList();
        QTest::newRow("an empty array") << QByteArray("[]") << QStringList();
        QTest::newRow("null") << QByteArray("null") << QStringList();
        QTest::newRow("invalid JSON") << QByteArray("{\"files\":{") << QStringList();
        QTest::newRow("not UTF-8") << QByteArray("{\"files\":{\"caf\xe9\":{}}}") << QStringList();
        QTest::newRow("files an array") << text(Json{{"files", Json::array({member})}}) << QStringList();
        QTest::newRow("files a text") << text(Json{{"files", "a"}}) << QStringList();
        QTest::newRow("no files") << text(Json{{"version", "1"}}) << QStringList();
        QTest::newRow("100,000 deep") << nestedArrays(hostileDepth) << QStringList();
        QTest::newRow("files 100,000 deep") << nestedUnder("files", hostileDepth) << QStringList();
        QTest::newRow("members in their order")
            << text(Json{{"version", "1"}, {"files", Json{{"z.pak", member}, {"a.pak", 7}, {"m.pak", member}}}})
            << QStringList{"z.pak", "a.pak", "m.pak"};
    }
    void readsTheIndex()
    {
        QFETCH(QByteArray, index);
        QFETCH(QStringList, members);
        if (!index.isNull())
            writeFile(PatcherAccess::indexFile(*patcher), index);
        const auto read = await(PatcherAccess::readIndex(*patcher));
        QVERIFY2(read.ok(), read.errorText().c_str());
        QVERIFY(read.value->is_object());
        QStringList names;
        for (const auto& member : read.value->items())
            names.append(q(member.key()));
        QCOMPARE(names, members);
    }

    void aFolderNamedLikeTheIndexIsNoIndex()
    {
        QVERIFY(QDir().mkpath(PatcherAccess::indexFile(*patcher)));
        const auto read = await(PatcherAccess::readIndex(*patcher));
        QVERIFY2(read.ok(), read.errorText().c_str());
        QVERIFY(read.value->empty());
    }

    // The index records the manifest's hashes (not the files' own) and each file's time in whole
    // milliseconds, rounded down, in the manifest's order, as compact JSON.
    void writesTheIndex()
    {
        install(QStringLiteral("a.txt"), "hello");
        install(QStringLiteral("bin/game"), "run");
        setModified(inFolder(QStringLiteral("bin/game")), -1, 999'500'000); // half a millisecond before 1970
        Manifest manifest{q(systemName), std::nullopt, QStringLiteral("9"), QStringLiteral("bin/game"), {}};
        for (const char* path : {"bin/game", "a.txt", "gone.dat"})
            manifest.files.push_back(PatchFile{QString::fromLatin1(path), 5, q(hashA), std::nullopt, false});
        QVERIFY(await(PatcherAccess::writeIndex(*patcher, manifest)).ok());

        QFile written(PatcherAccess::indexFile(*patcher));
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray hash = QByteArray::fromStdString(hashA);
        const QByteArray expected = "{\"version\":\"9\",\"files\":{\"bin/game\":{\"sha256\":\"" + hash +
                                    "\",\"modified\":-1},\"a.txt\":{\"sha256\":\"" + hash +
                                    "\",\"modified\":1700000000123},\"gone.dat\":{\"sha256\":\"" + hash + "\"}}}";
        QCOMPARE(written.readAll(), expected);
    }

    void writesNothingForAnEscapingPath()
    {
        writeFile(PatcherAccess::indexFile(*patcher), "{\"files\":{}}");
        Manifest manifest{q(systemName), std::nullopt, QStringLiteral("9"), QStringLiteral("a"), {}};
        manifest.files.push_back(PatchFile{QStringLiteral("a"), 1, q(hashA), std::nullopt, false});
        manifest.files.push_back(PatchFile{QStringLiteral("../a"), 1, q(hashA), std::nullopt, false});
        QCOMPARE(endingOf(await(PatcherAccess::writeIndex(*patcher, manifest))),
                 std::string("PatchFailure.unsafePath"));
        QFile index(PatcherAccess::indexFile(*patcher));
        QVERIFY(index.open(QIODevice::ReadOnly));
        QCOMPARE(index.readAll(), QByteArray("{\"files\":{}}"));
    }

    void isCurrent_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<qint64>("size");        // the manifest's
        QTest::addColumn<bool>("executable");    // the manifest's flag
        QTest::addColumn<bool>("ownerExecute");  // the file's permission bit
        QTest::addColumn<QByteArray>("entry");   // the index member; empty: none
        QTest::addColumn<bool>("current");
        const std::string hello = hexSha256("hello").toStdString(); // the manifest's hash
        const std::string world = hexSha256("world").toStdString(); // other content of the same size
        const QByteArray matching = text(Json{{"sha256", hello}, {"modified", fileMs}});
        const QByteArray older = text(Json{{"sha256", hello}, {"modified", fileMs - 1}});
        const QByteArray newer = text(Json{{"sha256", hello}, {"modified", fileMs + 1}});
        const QByteArray otherHash = text(Json{{"sha256", world}, {"modified", fileMs}});
        const QByteArray realTime = text(Json{{"sha256", hello}, {"modified", double(fileMs)}});
        const QByteArray numericHash = text(Json{{"sha256", 5}, {"modified", fileMs}});
        auto row = [](const char* name, const QByteArray& content, qint64 size, bool executable, bool ownerExecute,
                      const QByteArray& entry, bool current) {
            QTest::newRow(name) << content << size << executable << ownerExecute << entry << current;
        };
        row("no entry: hashed, right", "hello", 5, false, false, {}, true);
        row("no entry: hashed, wrong", "world", 5, false, false, {}, false);
        row("no file", QByteArray(), 5, false, false, matching, false);
        row("no file and no entry", QByteArray(), 5, false, false, {}, false);
        row("size differs though the entry matches", "hello", 6, false, false, matching, false);
        row("entry matches: taken without reading", "world", 5, false, false, matching, true);
        row("older time: hashed, right", "hello", 5, false, false, older, true);
        row("older time: hashed, wrong", "world", 5, false, false, older, false);
        row("newer time: hashed, wrong", "world", 5, false, false, newer, false);
        row("another recorded hash: hashed", "hello", 5, false, false, otherHash, true);
        row("time as a real number: hashed", "world", 5, false, false, realTime, false);
        row("hash as a number: hashed", "world", 5, false, false, numericHash, false);
        row("executable without the owner's bit", "hello", 5, true, false, matching, false);
        row("executable with it", "hello", 5, true, true, matching, true);
        row("not executable, bit set anyway", "hello", 5, false, true, matching, true);
    }
    void isCurrent()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, size);
        QFETCH(bool, executable);
        QFETCH(bool, ownerExecute);
        QFETCH(QByteArray, entry);
        QFETCH(bool, current);
        const QString path = QStringLiteral("data/f.bin");
        if (!content.isNull()) {
            install(path, content);
            setOwnerExecutable(inFolder(path), ownerExecute);
        }
        const PatchFile file{path, size, hexSha256("hello"), std::nullopt, executable};
        const auto outcome = await(PatcherAccess::isCurrent(*patcher, file, entryOf(entry)));
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        QCOMPARE(*outcome.value, current);
    }

    void isCurrentOfAFolderIsFalse()
    {
        QVERIFY(QDir().mkpath(inFolder(QStringLiteral("data/f.bin"))));
        const PatchFile file{QStringLiteral("data/f.bin"), 0, hexSha256(""), std::nullopt, false};
        const auto outcome = await(PatcherAccess::isCurrent(*patcher, file, std::nullopt));
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        QVERIFY(!*outcome.value);
    }

    void isCurrentRefusesAnEscapingPath()
    {
        writeFile(dir->filePath(QStringLiteral("outside")), "hello");
        const PatchFile file{QStringLiteral("../outside"), 5, hexSha256("hello"), std::nullopt, false};
        QCOMPARE(endingOf(await(PatcherAccess::isCurrent(*patcher, file, std::nullopt))),
                 std::string("PatchFailure.unsafePath"));
    }

    void hashesFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("sha256");
        QTest::newRow("empty") << QByteArray() << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QTest::newRow("abc") << QByteArray("abc") << q(hashA);
        QTest::newRow("a million a") << QByteArray(1'000'000, 'a')
                                     << "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    }
    void hashesFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, sha256);
        writeFile(inFolder(QStringLiteral("f")), content);
        const auto outcome = await(PatcherAccess::hashInBackground(inFolder(QStringLiteral("f"))));
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        QCOMPARE(*outcome.value, sha256);
    }

    void hashingAMissingFileFails()
    {
        QCOMPARE(endingOf(await(PatcherAccess::hashInBackground(inFolder(QStringLiteral("none"))))),
                 std::string("FileSystemError"));
    }

    // Saved as compact UTF-8 JSON in the order given, replacing all of it in one step: nothing but
    // the file is left, and a save that fails leaves the old content whole.
    void savesInOneStep()
    {
        const QString path = inFolder(QStringLiteral("saved.json"));
        writeFile(path, QByteArray(200, 'x'));
        const Json object = Json{{"z", Json::array({1, 2})}, {"a", "\xc3\xa9"}};
        QVERIFY(await(PatcherAccess::saveInBackground(path, object)).ok());
        QCOMPARE(readFile(path), QByteArray("{\"z\":[1,2],\"a\":\"\xc3\xa9\"}"));
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".tmp")));

        // The temporary name is taken by a folder with files in it: the save can't be written.
        QVERIFY(QDir().mkpath(path + QStringLiteral(".tmp/inside")));
        QCOMPARE(endingOf(await(PatcherAccess::saveInBackground(path, Json::object()))),
                 std::string("FileSystemError"));
        QCOMPARE(readFile(path), QByteArray("{\"z\":[1,2],\"a\":\"\xc3\xa9\"}"));
    }

    void savingIntoAMissingFolderFails()
    {
        QCOMPARE(endingOf(await(
                     PatcherAccess::saveInBackground(inFolder(QStringLiteral("no/such/x.json")), Json::object()))),
                 std::string("FileSystemError"));
    }

    void isExecutableIntact_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("change"); // of the installed file: "", "content" or "deleted"
        QTest::addColumn<QString>("ending"); // "true", "false" or a failure
        QTest::newRow("intact") << "bin/game" << true << ""
                                << "true";
        QTest::newRow("content changed") << "bin/game" << true << "content"
                                         << "false";
        QTest::newRow("deleted") << "bin/game" << true << "deleted"
                                 << "false";
        QTest::newRow("not listed") << "bin/game" << false << ""
                                    << "PatchFailure.unsafePath";
        QTest::newRow("absolute inside the folder") << "<folder>/bin/game" << true << ""
                                                    << "PatchFailure.unsafePath";
    }
    void isExecutableIntact()
    {
        QFETCH(QString, executable);
        QFETCH(bool, listed);
        QFETCH(QString, change);
        QFETCH(QString, ending);
        executable.replace(QStringLiteral("<folder>"), folder());
        install(QStringLiteral("bin/game"), "run");
        Manifest manifest{q(systemName), std::nullopt, QStringLiteral("1"), executable, {}};
        manifest.files.push_back(PatchFile{QStringLiteral("data/a.pak"), 1, q(hashA), std::nullopt, false});
        if (listed)
            manifest.files.push_back(PatchFile{executable, 3, hexSha256("run"), std::nullopt, true});
        if (change == "content")
            writeFile(inFolder(QStringLiteral("bin/game")), "RUN");
        if (change == "deleted")
            QVERIFY(QFile::remove(inFolder(QStringLiteral("bin/game"))));
        const auto outcome = await(Patcher::isExecutableIntact(manifest, folder()));
        QCOMPARE(q(outcome.ok() ? (*outcome.value ? "true" : "false") : endingOf(outcome)), ending);
    }
};

QTEST_GUILESS_MAIN(TestInstalledIndex)
#include "test_installedindex.moc"
