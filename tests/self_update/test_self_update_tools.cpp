// The tool runners behind the self-updater: the command lines of macOS's tools, and what stands in
// for them on Linux (the property-list reader, the copy, the unpacking).

#include "bundlefixture.h"

#include "common/failure.h"
#include "self_update/linuxtoolrunner.h"
#include "self_update/propertylist.h"
#include "self_update/toolrunner.h"
#include "support/awaittask.h"
#include "support/printing.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quenholt;
using namespace quenholt::test;

namespace {

// The macOS runner with its processes recorded instead of run: every tool "exits" with `exitCode`
// and prints `output`.
class RecordingMacRunner : public MacToolRunner {
public:
    QStringList commands;
    int exitCode = 0;
    QString output;
    bool canStart = true;

protected:
    QCoro::Task<ToolOutput> run(QString program, QStringList arguments) override
    {
        commands.append((QStringList{program} + arguments).join(QStringLiteral(" | ")));
        if (!canStart)
            throw ToolStartError("the test can't start " + program.toStdString());
        co_return ToolOutput{exitCode, output};
    }
    bool startDetached(QString program, QStringList arguments) override
    {
        commands.append((QStringList{program} + arguments).join(QStringLiteral(" | ")) + QStringLiteral(" (detached)"));
        return canStart;
    }
};

QByteArray plist(const QByteArray& dictionary)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + dictionary +
           "</dict>\n</plist>\n";
}

} // namespace

class TestSelfUpdateTools : public QObject {
    Q_OBJECT

private slots:
    void readsPropertyLists_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("key");
        QTest::addColumn<std::optional<QString>>("value");
        const QByteArray usual = plist("\t<key>CFBundleIdentifier</key>\n\t<string>com.example.app</string>\n"
                                       "\t<key>Count</key><integer>42</integer>\n"
                                       "\t<key>Ratio</key><real>1.5</real>\n"
                                       "\t<key>Enabled</key><true/>\n"
                                       "\t<key>Hidden</key><false/>\n"
                                       "\t<key>Nested</key><dict><key>Inner</key><string>x</string></dict>\n"
                                       "\t<key>List</key><array><string>a</string></array>\n"
                                       "\t<key>Empty</key><string></string>\n"
                                       "\t<key>Escaped</key><string>a &amp; b &lt;c&gt;</string>\n");
        QTest::newRow("a string") << usual << "CFBundleIdentifier" << std::optional<QString>("com.example.app");
        QTest::newRow("an integer") << usual << "Count" << std::optional<QString>("42");
        QTest::newRow("a real") << usual << "Ratio" << std::optional<QString>("1.5");
        QTest::newRow("true") << usual << "Enabled" << std::optional<QString>("true");
        QTest::newRow("false") << usual << "Hidden" << std::optional<QString>("false");
        QTest::newRow("an empty string") << usual << "Empty" << std::optional<QString>("");
        QTest::newRow("escaped text") << usual << "Escaped" << std::optional<QString>("a & b <c>");
        QTest::newRow("a missing key") << usual << "CFBundleVersion" << std::optional<QString>();
        QTest::newRow("a dictionary") << usual << "Nested" << std::optional<QString>();
        QTest::newRow("an array") << usual << "List" << std::optional<QString>();
        QTest::newRow("a key only inside a nested dictionary") << usual << "Inner" << std::optional<QString>();
        QTest::newRow("white space kept")
            << plist("<key>V</key><string> 1.2.3\n</string>") << "V" << std::optional<QString>(" 1.2.3\n");
        QTest::newRow("the first of two") << plist("<key>V</key><string>1</string><key>V</key><string>2</string>")
                                          << "V" << std::optional<QString>("1");
        QTest::newRow("not well-formed") << plist("<key>V</key><string>1</dict>") << "V" << std::optional<QString>();
        QTest::newRow("cut short") << QByteArray("<plist><dict><key>V</key><string>1</string>") << "V"
                                   << std::optional<QString>();
        QTest::newRow("a key without a value") << plist("<key>V</key>") << "V" << std::optional<QString>();
        QTest::newRow("an unknown value") << plist("<key>V</key><text>1</text>") << "V" << std::optional<QString>();
        QTest::newRow("text between entries")
            << plist("<key>V</key>loose<string>1</string>") << "V" << std::optional<QString>();
        QTest::newRow("an array at the top")
            << QByteArray("<plist><array><string>V</string></array></plist>") << "V" << std::optional<QString>();
        QTest::newRow("another document") << QByteArray("<html><dict><key>V</key><string>1</string></dict></html>")
                                          << "V" << std::optional<QString>();
        QTest::newRow("something after the list") << plist("<key>V</key><string>1</string>") + "<plist/>"
                                                  << "V" << std::optional<QString>();
        QTest::newRow("no text at all") << QByteArray() << "V" << std::optional<QString>();
    }

    void readsPropertyLists()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, key);
        QFETCH(std::optional<QString>, value);
        QCOMPARE(propertyListValue(document, key), value);
    }

    void readsAPropertyListFile()
    {
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("Info.plist"));
        QVERIFY(writeFile(file, infoPlist(QStringLiteral("com.example.app"), QStringLiteral("1.12.0")).toUtf8()));
        LinuxToolRunner runner;
        const auto version = await(runner.plistValue(file, QStringLiteral("CFBundleShortVersionString")));
        QVERIFY(version.ok());
        QCOMPARE(*version.value, std::optional<QString>(QStringLiteral("1.12.0")));
        const auto missing = await(runner.plistValue(folder.filePath(QStringLiteral("none.plist")),
                                                     QStringLiteral("CFBundleShortVersionString")));
        QVERIFY(missing.ok());
        QCOMPARE(*missing.value, std::optional<QString>());
    }

    // The tools and their arguments exactly as macOS's tools take them.
    void issuesTheMacCommandLines()
    {
        RecordingMacRunner runner;
        runner.output = QStringLiteral("1.12.0\n");
        QVERIFY(*await(runner.unpack(QStringLiteral("/h/LauncherUpdate/Quenholt Launcher.zip"),
                                     QStringLiteral("/h/LauncherUpdate/unpacked")))
                     .value);
        QVERIFY(*await(runner.verifySignature(QStringLiteral("/h/u/Quenholt Launcher.app"))).value);
        QCOMPARE(*await(runner.plistValue(QStringLiteral("/h/u/Quenholt Launcher.app/Contents/Info.plist"),
                                          QStringLiteral("CFBundleShortVersionString")))
                      .value,
                 std::optional<QString>(QStringLiteral("1.12.0\n")));
        QVERIFY(*await(runner.copyBundle(QStringLiteral("/h/u/Quenholt Launcher.app"),
                                         QStringLiteral("/A/.Quenholt Launcher.app.new")))
                     .value);
        runner.openBundle(QStringLiteral("/A/Quenholt Launcher.app"));

        const QStringList expected = {
            "/usr/bin/ditto | -x | -k | /h/LauncherUpdate/Quenholt Launcher.zip | /h/LauncherUpdate/unpacked",
            "/usr/bin/codesign | --verify | --deep | --strict | /h/u/Quenholt Launcher.app",
            // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one entry, split for its length
            "/usr/bin/plutil | -extract | CFBundleShortVersionString | raw | -o | - | "
            "/h/u/Quenholt Launcher.app/Contents/Info.plist",
            "/usr/bin/ditto | /h/u/Quenholt Launcher.app | /A/.Quenholt Launcher.app.new",
            "/usr/bin/open | -n | /A/Quenholt Launcher.app (detached)",
        };
        QCOMPARE(runner.commands, expected);
    }

    // Any other exit status than 0 is a failed job, and plutil's gives no value.
    void readsMacExitStatuses()
    {
        RecordingMacRunner runner;
        runner.exitCode = 1;
        runner.output = QStringLiteral("error text");
        QVERIFY(!*await(runner.unpack(QStringLiteral("/a.zip"), QStringLiteral("/u"))).value);
        QVERIFY(!*await(runner.verifySignature(QStringLiteral("/u/X.app"))).value);
        QCOMPARE(*await(runner.plistValue(QStringLiteral("/u/X.app/Contents/Info.plist"), QStringLiteral("K"))).value,
                 std::optional<QString>());
        QVERIFY(!*await(runner.copyBundle(QStringLiteral("/u/X.app"), QStringLiteral("/A/.X.app.new"))).value);

        runner.canStart = false;
        QVERIFY(await(runner.unpack(QStringLiteral("/a.zip"), QStringLiteral("/u"))).errorAs<ToolStartError>());
        QVERIFY_THROWS_EXCEPTION(ToolStartError, runner.openBundle(QStringLiteral("/A/X.app")));
    }

    // The copy beside the installed bundle keeps links as links and the program runnable.
    void copiesABundleAsItIs()
    {
        QTemporaryDir folder;
        const QString from = folder.filePath(QStringLiteral("unpacked/Quenholt Launcher.app"));
        const QString to = folder.filePath(QStringLiteral(".Quenholt Launcher.app.new"));
        QVERIFY(writeBundle(from, QStringLiteral("1.12.0")));
        LinuxToolRunner runner;
        const auto copied = await(runner.copyBundle(from, to));
        QVERIFY2(copied.ok() && *copied.value, copied.errorText().c_str());
        QCOMPARE(QFileInfo(to + QStringLiteral("/Contents/Resources/current.txt")).symLinkTarget(),
                 to + QStringLiteral("/Contents/Resources/readme.txt"));
        QVERIFY(QFileInfo(programPath(to)).isExecutable());
        QCOMPARE(readFile(to + QStringLiteral("/Contents/Info.plist")),
                 readFile(from + QStringLiteral("/Contents/Info.plist")));

        // Onto a folder that is there it copies onto it, never into it as a folder of its own.
        const QString taken = folder.filePath(QStringLiteral("taken"));
        QVERIFY(writeFile(taken + QStringLiteral("/file"), "x"));
        const auto onto = await(runner.copyBundle(from, taken));
        QVERIFY2(onto.ok() && *onto.value, onto.errorText().c_str());
        QVERIFY(!QFileInfo::exists(taken + QStringLiteral("/Quenholt Launcher.app")));
        QVERIFY(QFileInfo::exists(taken + QStringLiteral("/Contents/Info.plist")));
    }

    void namesArchiveEntriesThatStayInside_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("the bundle folder") << "Quenholt Launcher.app/" << true;
        QTest::newRow("a file in it") << "Quenholt Launcher.app/Contents/Info.plist" << true;
        QTest::newRow("a dotted name") << "Quenholt Launcher.app/..hidden" << true;
        QTest::newRow("absolute") << "/etc/x" << false;
        QTest::newRow("climbing") << "../x" << false;
        QTest::newRow("climbing inside") << "Quenholt Launcher.app/../../x" << false;
        QTest::newRow("climbing at the end") << "Quenholt Launcher.app/.." << false;
        QTest::newRow("a dot part") << "Quenholt Launcher.app/./x" << false;
        QTest::newRow("an empty part") << "Quenholt Launcher.app//x" << false;
        QTest::newRow("a backslash") << "Quenholt Launcher.app\\..\\x" << false;
        QTest::newRow("empty") << "" << false;
    }

    void namesArchiveEntriesThatStayInside()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(isSafeArchiveName(name), safe);
    }
};

QTEST_GUILESS_MAIN(TestSelfUpdateTools)
#include "test_self_update_tools.moc"
