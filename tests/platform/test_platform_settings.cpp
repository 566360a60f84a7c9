/*
 * Feeds LauncherSettings tables of cases, with real files in a temporary folder for loading and
 * saving, and plain values for copyWith and folderOr. Loading is expected to fall back rather than
 * fail: a bad document gives the defaults, a bad member loses just itself. Saving is expected to
 * report failure in its outcome and leave what stood on disk. Qt Test calls the slot ending in
 * _data first, then runs its namesake once per row, where QFETCH picks columns by name and type.
 * The two directions meet in save(), which loads back what it wrote.
 */
#include "common/failure.h"
#include "platform/launchersettings.h"

#include "support/awaittask.h"
#include "support/deepjson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace quenholt;
using quenholt::test::await;

namespace quenholt {

// QCOMPARE finds this through argument-dependent lookup, so it has to sit in the namespace of
// LauncherSettings. Qt Test releases the result with delete[], which is why it comes from qstrdup.
// The quotes keep an empty folder, shown as "", apart from no folder, shown as none.
char* toString(const LauncherSettings& settings)
{
    const QByteArray folder = settings.gameFolder ? "\"" + settings.gameFolder->toUtf8() + "\"" : "none";
    return qstrdup("LauncherSettings(gameFolder " + folder + ", parallelDownloads " +
                   (settings.parallelDownloads ? "true" : "false") + ")");
}

} // namespace quenholt

namespace {

// A file that can't be opened gives a marker instead of empty bytes, so a comparison with an empty
// file can't pass by accident and the failure message shows the cause.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// False means the open failed or fewer bytes were accepted than given. The QFile closes on return,
// so the bytes are out of its buffer before the caller goes on to load the path.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Sets both fields, so an expected value built here doesn't lean on the defaults being tested.
LauncherSettings settingsWith(std::optional<QString> folder, bool parallel)
{
    LauncherSettings settings;
    settings.gameFolder = std::move(folder);
    settings.parallelDownloads = parallel;
    return settings;
}

// Gives rows a typed "no folder" to pass to settingsWith.
const std::optional<QString> none;

} // namespace

// Qt Test discovers tests through the meta-object, so they must be private slots, and a table
// belongs to its test purely by name: renaming one without the other separates them.
class TestLauncherSettings : public QObject {
    Q_OBJECT
private slots:
    void load_data();
    void load();
    void loadOfSomethingThatIsNotAFile_data();
    void loadOfSomethingThatIsNotAFile();

    void save_data();
    void save();
    void failedSaveLeavesTheOldFile_data();
    void failedSaveLeavesTheOldFile();

    void copyWith_data();
    void copyWith();
    void folderOr_data();
    void folderOr();
};

// Most rows set parallelDownloads to false because the default is true: a false in the result
// proves the member was read, a true proves it was not.
void TestLauncherSettings::load_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<LauncherSettings>("expected");

    const LauncherSettings defaults;
    QTest::newRow("empty file") << QByteArray() << defaults;
    QTest::newRow("empty array") << QByteArray("[]") << defaults;
    // Nesting this deep has to end in the defaults, not in an exhausted stack. The next row hides
    // the same depth under a member that load looks for.
    QTest::newRow("100,000 deep") << test::nestedArrays(test::hostileDepth) << defaults;
    QTest::newRow("a member 100,000 deep") << test::nestedUnder("gameFolder", test::hostileDepth) << defaults;
    QTest::newRow("null") << QByteArray("null") << defaults;
    QTest::newRow("string") << QByteArray("\"/home/ann/Games\"") << defaults;
    QTest::newRow("array holding an object") << QByteArray(R"([{"parallelDownloads":false}])") << defaults;
    // Both members are complete here and only the closing brace is missing, yet neither may be
    // used: a document counts as a whole or not at all.
    QTest::newRow("cut short") << QByteArray(R"({"gameFolder":"/home/ann/Games","parallelDownloads":false)")
                               << defaults;
    // The first object alone would give false; the second value after it makes the whole document
    // invalid, so the switch stays true.
    QTest::newRow("two values") << QByteArray(R"({"parallelDownloads":false} {})") << defaults;
    // The bytes ff and fe never occur in UTF-8. Unlike a folder refused for its value, this spoils
    // the document, so the switch is lost too.
    QTest::newRow("not valid UTF-8 inside the folder")
        << QByteArray("{\"gameFolder\":\"/home/\xff\xfe\",\"parallelDownloads\":false}") << defaults;
    QTest::newRow("empty object") << QByteArray("{}") << defaults;

    QTest::newRow("both members") << QByteArray(R"({"gameFolder":"/home/ann/Games/Q","parallelDownloads":false})")
                                  << settingsWith("/home/ann/Games/Q", false);
    // Unknown members are skipped, and order and white space don't matter. The switch equals its
    // default in this row, so the folder is what proves the read.
    QTest::newRow("other order, other members, spaces")
        << QByteArray(" {\n \"theme\": \"dark\", \"parallelDownloads\" : true,\n \"gameFolder\" : \"/srv/Q\" }\n")
        << settingsWith("/srv/Q", true);
    // The same letter arrives once as the raw bytes c3 a5 and once as a JSON escape; both must
    // decode to å. The switch is absent and so stays true.
    QTest::newRow("non-ASCII folder") << QByteArray("{\"gameFolder\":\"/home/\xc3\xa5sa/Spiele \\u00e5\"}")
                                      << settingsWith(QStringLiteral("/home/åsa/Spiele å"), true);
    QTest::newRow("only the switch") << QByteArray(R"({"parallelDownloads":false})") << settingsWith(none, false);

    // A refused folder is dropped; the switch is still read.
    QTest::newRow("relative folder") << QByteArray(R"({"gameFolder":"Games/Q","parallelDownloads":false})")
                                     << settingsWith(none, false);
    // An empty string must become no folder, not an optional holding an empty path.
    QTest::newRow("empty folder") << QByteArray(R"({"gameFolder":"","parallelDownloads":false})")
                                  << settingsWith(none, false);
    // The path starts with a slash like an absolute one, but the double slash gets it refused.
    QTest::newRow("network folder") << QByteArray(R"({"gameFolder":"//nas/share/Q","parallelDownloads":false})")
                                    << settingsWith(none, false);
    // The .app ending counts in a parent folder as well as in the last name, and the two rows
    // after this show that its case is ignored.
    QTest::newRow("folder inside an app")
        << QByteArray(R"({"gameFolder":"/opt/Tools.app/Q","parallelDownloads":false})") << settingsWith(none, false);
    QTest::newRow("folder inside an APP")
        << QByteArray(R"({"gameFolder":"/Volumes/X/TOOLS.APP/Q","parallelDownloads":false})")
        << settingsWith(none, false);
    QTest::newRow("folder that is an app")
        << QByteArray(R"({"gameFolder":"/opt/Q.App","parallelDownloads":false})") << settingsWith(none, false);
    // Something must stand before the dot for a name to count as an app, so a hidden folder called
    // .app is fine.
    QTest::newRow("a name that is only .app is kept")
        << QByteArray(R"({"gameFolder":"/home/ann/.app/Q","parallelDownloads":false})")
        << settingsWith("/home/ann/.app/Q", false);
    QTest::newRow("folder of another type")
        << QByteArray(R"({"gameFolder":42,"parallelDownloads":false})") << settingsWith(none, false);
    QTest::newRow("null folder") << QByteArray(R"({"gameFolder":null,"parallelDownloads":false})")
                                 << settingsWith(none, false);

    // Only a JSON boolean counts; anything else is the default.
    QTest::newRow("switch as the string false")
        << QByteArray(R"({"gameFolder":"/srv/Q","parallelDownloads":"false"})") << settingsWith("/srv/Q", true);
    // A loose conversion would turn 0 into false; the expected true shows that none takes place.
    QTest::newRow("switch as 0") << QByteArray(R"({"gameFolder":"/srv/Q","parallelDownloads":0})")
                                 << settingsWith("/srv/Q", true);
    QTest::newRow("switch null") << QByteArray(R"({"gameFolder":"/srv/Q","parallelDownloads":null})")
                                 << settingsWith("/srv/Q", true);
}

void TestLauncherSettings::load()
{
    QFETCH(QByteArray, content);
    QFETCH(LauncherSettings, expected);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString file = scratch.filePath(QStringLiteral("settings.json"));
    QVERIFY(writeFile(file, content));

    QCOMPARE(LauncherSettings::load(file), expected);
    QCOMPARE(readAll(file), content); // nothing is written back
    // Hidden entries are listed too, so a stray dot file left by load would also fail the row.
    QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("settings.json")});
}

// The kind strings are matched literally in the test. "missing" has no branch there, since a path
// that is only composed already names no file.
void TestLauncherSettings::loadOfSomethingThatIsNotAFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("no file") << "missing";
    QTest::newRow("no folder either") << "missing folder";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a file that cannot be read") << "unreadable";
}

void TestLauncherSettings::loadOfSomethingThatIsNotAFile()
{
    QFETCH(QString, kind);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QString file = scratch.filePath(QStringLiteral("settings.json"));
    if (kind == QLatin1String("missing folder"))
        file = scratch.filePath(QStringLiteral("Quenholt/settings.json"));
    // Creating the inner folder makes settings.json itself a folder, so the path exists but can't
    // be read as a file.
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir(scratch.path()).mkpath(QStringLiteral("settings.json/inner")));
    if (kind == QLatin1String("unreadable")) {
        // Settings that would be read if the file could be.
        QVERIFY(writeFile(file, R"({"gameFolder":"/srv/Q","parallelDownloads":false})"));
        QVERIFY(QFile::setPermissions(file, QFileDevice::WriteOwner));
        // Permissions don't bind root. Without this probe the file would load as /srv/Q and false,
        // and the comparison below would fail for a reason unrelated to load.
        if (QFile(file).open(QIODevice::ReadOnly))
            QSKIP("this user reads files whatever their permissions say (root)");
    }

    QCOMPARE(LauncherSettings::load(file), LauncherSettings());
}

// The expected bytes are exact: compact JSON, gameFolder before parallelDownloads, no final
// newline, and no gameFolder member at all when none is chosen.
void TestLauncherSettings::save_data()
{
    QTest::addColumn<LauncherSettings>("settings");
    QTest::addColumn<QByteArray>("oldContent"); // empty: no file before the save
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("defaults") << LauncherSettings() << QByteArray() << QByteArray(R"({"parallelDownloads":true})");
    QTest::newRow("one download at a time")
        << settingsWith(none, false) << QByteArray() << QByteArray(R"({"parallelDownloads":false})");
    QTest::newRow("chosen folder") << settingsWith("/home/ann/Games/Q", true) << QByteArray()
                                   << QByteArray(R"({"gameFolder":"/home/ann/Games/Q","parallelDownloads":true})");
    QTest::newRow("folder with quotes, backslash and non-ASCII")
        << settingsWith(QStringLiteral("/home/åsa/My \"Q\" \\ Games"), false) << QByteArray()
        << QByteArray("{\"gameFolder\":\"/home/\xc3\xa5sa/My \\\"Q\\\" \\\\ Games\",\"parallelDownloads\":false}");
    // The new text is shorter than the old, so writing over it in place without truncating would
    // leave a tail of the old JSON behind.
    QTest::newRow("replaces a longer old file")
        << LauncherSettings() << QByteArray(R"({"gameFolder":"/a/very/long/folder/name/Q","parallelDownloads":false})")
        << QByteArray(R"({"parallelDownloads":true})");
}

void TestLauncherSettings::save()
{
    QFETCH(LauncherSettings, settings);
    QFETCH(QByteArray, oldContent);
    QFETCH(QByteArray, expected);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // The data folder does not exist yet, unless there is an old file in it.
    const QString folder = scratch.filePath(QStringLiteral("home/ann/Quenholt"));
    const QString file = folder + QStringLiteral("/settings.json");
    // Without old content nothing is created here, so save itself has to make the three missing
    // levels home/ann/Quenholt.
    if (!oldContent.isEmpty()) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(file, oldContent));
        // A ".tmp" left by an earlier save that failed is overwritten.
        QVERIFY(writeFile(file + QStringLiteral(".tmp"), "left over from an earlier save"));
    }

    const auto outcome = await(settings.save(file));
    QVERIFY2(outcome.ok(), outcome.errorText().c_str());
    QCOMPARE(readAll(file), expected);
    // Holds for rows that start with a leftover .tmp as well as for those that start with nothing.
    QVERIFY(!QFileInfo::exists(file + QStringLiteral(".tmp")));
    // The round trip only works for folders that load accepts: a row with a relative folder, for
    // example, would come back with none and fail here.
    QCOMPARE(LauncherSettings::load(file), settings);
}

void TestLauncherSettings::failedSaveLeavesTheOldFile_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("the .tmp name is taken by a folder") << "tmp is a folder";
    QTest::newRow("the settings name is taken by a folder") << "settings is a folder";
    QTest::newRow("the data folder cannot be made") << "parent is a file";
}

// The obstacles are files and folders in the wrong place, not permissions, so these rows need no
// skip for root.
void TestLauncherSettings::failedSaveLeavesTheOldFile()
{
    QFETCH(QString, obstacle);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QDir root(scratch.path());
    QString file = root.filePath(QStringLiteral("settings.json"));
    const QByteArray old = R"({"gameFolder":"/srv/Q","parallelDownloads":false})";
    if (obstacle == QLatin1String("tmp is a folder")) {
        QVERIFY(writeFile(file, old));
        // The inner folder keeps settings.json.tmp from being empty, so a simple remove can't
        // clear it out of the way.
        QVERIFY(root.mkpath(QStringLiteral("settings.json.tmp/inner")));
    } else if (obstacle == QLatin1String("settings is a folder")) {
        QVERIFY(root.mkpath(QStringLiteral("settings.json/inner")));
    } else {
        // A regular file called data stands where a parent folder is needed, so data/Quenholt
        // can't be created.
        QVERIFY(writeFile(root.filePath(QStringLiteral("data")), old));
        file = root.filePath(QStringLiteral("data/Quenholt/settings.json"));
    }

    // Saves the defaults, whose text differs from the old content, so even a partial overwrite
    // would show in the checks below.
    const auto outcome = await(LauncherSettings().save(file));
    QVERIFY(!outcome.ok());
    QVERIFY2(outcome.errorAs<FileSystemError>(), outcome.errorText().c_str());

    // What must survive depends on the obstacle: the old settings, the folder in their place, or
    // the file blocking the parent.
    if (obstacle == QLatin1String("tmp is a folder"))
        QCOMPARE(readAll(file), old);
    else if (obstacle == QLatin1String("settings is a folder"))
        QVERIFY(QFileInfo(root.filePath(QStringLiteral("settings.json/inner"))).isDir());
    else
        QCOMPARE(readAll(root.filePath(QStringLiteral("data"))), old);
}

// The usual start value differs from the defaults in both fields, so a field that was reset
// instead of carried over shows up. Designated initializers must follow the order in which Changes
// declares its members.
void TestLauncherSettings::copyWith_data()
{
    QTest::addColumn<LauncherSettings>("start");
    QTest::addColumn<LauncherSettings::Changes>("changes");
    QTest::addColumn<LauncherSettings>("expected");

    const LauncherSettings chosen = settingsWith("/srv/Q", false);
    QTest::newRow("nothing passed") << chosen << LauncherSettings::Changes{} << chosen;
    QTest::newRow("new folder") << chosen << LauncherSettings::Changes{.gameFolder = "/home/ann/Q"}
                                << settingsWith("/home/ann/Q", false);
    QTest::newRow("first folder") << LauncherSettings() << LauncherSettings::Changes{.gameFolder = "/home/ann/Q"}
                                  << settingsWith("/home/ann/Q", true);
    QTest::newRow("switch only") << chosen << LauncherSettings::Changes{.parallelDownloads = true}
                                 << settingsWith("/srv/Q", true);
    QTest::newRow("both") << chosen << LauncherSettings::Changes{.gameFolder = "/x/Q", .parallelDownloads = true}
                          << settingsWith("/x/Q", true);
    // Leaving gameFolder out of the changes means keep it, so going back to no folder needs a flag
    // of its own. The switch is untouched and stays false.
    QTest::newRow("default folder") << chosen << LauncherSettings::Changes{.defaultFolder = true}
                                    << settingsWith(none, false);
    // With both given the flag decides: /x/Q is ignored and the result has no folder, not the old
    // /srv/Q either.
    QTest::newRow("default folder wins over a passed folder")
        << chosen << LauncherSettings::Changes{.gameFolder = "/x/Q", .defaultFolder = true}
        << settingsWith(none, false);
    QTest::newRow("default folder and a switch")
        << chosen << LauncherSettings::Changes{.parallelDownloads = true, .defaultFolder = true}
        << settingsWith(none, true);
}

void TestLauncherSettings::copyWith()
{
    QFETCH(LauncherSettings, start);
    QFETCH(LauncherSettings::Changes, changes);
    QFETCH(LauncherSettings, expected);

    const LauncherSettings before = start; // NOLINT(performance-unnecessary-copy-initialization): kept to compare
    QCOMPARE(start.copyWith(changes), expected);
    QCOMPARE(start, before); // a change makes a new value
}

// The first expected path must match the fallback passed in folderOr() below, since that is what
// comes back when no folder is chosen.
void TestLauncherSettings::folderOr_data()
{
    QTest::addColumn<LauncherSettings>("settings");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no folder chosen") << LauncherSettings() << "/home/ann/.local/share/Quenholt/Game";
    QTest::newRow("folder chosen") << settingsWith("/srv/Q", true) << "/srv/Q";
}

void TestLauncherSettings::folderOr()
{
    QFETCH(LauncherSettings, settings);
    QFETCH(QString, expected);
    QCOMPARE(settings.folderOr(QStringLiteral("/home/ann/.local/share/Quenholt/Game")), expected);
}

// Supplies a main with a QCoreApplication, so the tests run without a display. The .moc include
// has to follow the class because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TestLauncherSettings)
#include "test_platform_settings.moc"
