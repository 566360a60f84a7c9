/*
 * Checks the Linux and macOS platform classes side by side on whichever system runs the tests:
 * release roots, home and config paths, the launcher's own folder, and the opening of folders and
 * links. Openers are scratch scripts that write down their arguments, so a test starts an
 * operation, awaits its outcome and then polls for the record the script leaves. The
 * launcher-folder test copies this very program into other folders and runs it there; main()
 * answers such a run by printing two folders instead of running tests. Tests that change
 * environment variables hold guards that restore them.
 */
#include "common/failure.h"
#include "platform/launcherplatform.h"
#include "platform/linuxplatform.h"
#include "platform/macplatform.h"

#include "support/awaittask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using namespace quenholt;
using quenholt::test::await;

namespace {

// Run with this first argument, the test program prints what each platform takes for the launcher's
// folder and exits: the launcher-folder test runs copies of it from bundle-shaped folders.
const char* const printFoldersArgument = "--print-launcher-folders";

// Only "mac" selects the macOS class; every other string gives the Linux one, so a misspelt kind
// in a data row would quietly test Linux.
std::unique_ptr<LauncherPlatform> makePlatform(const QString& kind, const QString& opener)
{
    if (kind == QLatin1String("mac"))
        return std::make_unique<MacPlatform>(opener);
    return std::make_unique<LinuxPlatform>(opener);
}

// Puts an environment variable back as it was when the guard goes.
class EnvironmentGuard {
public:
    explicit EnvironmentGuard(const char* name)
        : m_name(name)
    {
        // qgetenv() returns an empty array both for an unset variable and for one set to nothing,
        // so the set check comes first. It lets the destructor remove the variable in the first
        // case and put back an empty value in the second.
        if (qEnvironmentVariableIsSet(name))
            m_saved = qgetenv(name);
    }
    ~EnvironmentGuard()
    {
        if (m_saved)
            qputenv(m_name, *m_saved);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the guards here are given
    // string literals.
    const char* m_name;
    std::optional<QByteArray> m_saved;
};

// An opener program that records every start: one file per start holding its arguments.
class RecordingOpener {
public:
    // Everything must be in place before the first start: the script calls mktemp inside "calls"
    // and exits with 1, leaving no record, if that folder does not exist.
    RecordingOpener()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("calls"));
        QFile script(program());
        if (!script.open(QIODevice::WriteOnly))
            qFatal("cannot write the recording opener");
        // The argument count first, then each argument, all NUL-terminated; renamed into place so that
        // a record is either complete or absent.
        script.write("#!/bin/sh\n"
                     "record=$(mktemp \"$(dirname \"$0\")/calls/start.XXXXXX\") || exit 1\n"
                     "printf '%s\\0' \"$#\" \"$@\" > \"$record\"\n"
                     "mv \"$record\" \"$record.done\"\n");
        // Closing flushes the text and gives up the write handle; Linux refuses to execute a file
        // that is still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString program() const { return m_dir.filePath(QStringLiteral("opener")); }

    // The arguments of every start recorded so far, in no particular order.
    QList<QStringList> starts() const
    {
        QList<QStringList> result;
        const QDir calls(m_dir.filePath(QStringLiteral("calls")));
        // The filter passes over records that a running script has not yet renamed, so a caller
        // that polls sees a start only once its arguments are complete.
        for (const QString& name : calls.entryList({QStringLiteral("*.done")}, QDir::Files)) {
            QFile file(calls.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // A start with the single argument "/a" leaves "1", NUL, "/a", NUL. Splitting gives
            // "1", "/a" and an empty rest; with the rest removed, field 0 is the count and the
            // fields from 1 on are the arguments.
            QList<QByteArray> fields = file.readAll().split('\0');
            fields.removeLast(); // after the last terminator
            QStringList arguments;
            for (qsizetype i = 1; i < fields.size(); ++i)
                arguments.append(QString::fromUtf8(fields[i]));
            // The recorded count guards against a misread record, which then shows up as a visible
            // mismatch in the comparison. The emptiness check must stay first: an empty file
            // leaves no fields, and fields[0] would be out of range.
            if (fields.isEmpty() || fields[0].toInt() != arguments.size())
                arguments = {QStringLiteral("<garbled record>")};
            result.append(arguments);
        }
        // mktemp picks random names, so the folder's order says nothing about the order of the
        // starts. Sorting gives a stable list, and a test expecting several starts has to sort its
        // own list as well.
        std::sort(result.begin(), result.end());
        return result;
    }

private:
    // The script and its records are deleted together with this object, so a test keeps the opener
    // alive until the starts it waits for have been recorded.
    QTemporaryDir m_dir;
};

} // namespace

// Qt Test pairs slots by name: a slot ending in "_data" fills the table for the slot without that
// ending, which then runs once per row. Renaming one of a pair means renaming the other.
class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void releaseRootsFollowTheSystemName();
    void currentIsThisSystemsPlatform();

    void appFolderOf_data();
    void appFolderOf();

    void homeAndConfigFile_data();
    void homeAndConfigFile();

    void launcherFolderOfTheRunningProgram_data();
    void launcherFolderOfTheRunningProgram();

    void openFolderHandsThePathToTheOpener_data();
    void openFolderHandsThePathToTheOpener();
    void openLinkOpensOnlyHttps_data();
    void openLinkOpensOnlyHttps();
    void openerThatCannotStart_data();
    void openerThatCannotStart();
};

// With the system name "linux" the roots are "linux/" and "launcher/linux/". The trailing slash is
// part of both values.
void TestPlatform::releaseRootsFollowTheSystemName()
{
#if defined(Q_OS_MACOS)
    QCOMPARE(QString::fromLatin1(systemName), QStringLiteral("macos"));
#elif defined(Q_OS_LINUX)
    QCOMPARE(QString::fromLatin1(systemName), QStringLiteral("linux"));
#endif
    QCOMPARE(gameReleaseRoot(), QString::fromLatin1(systemName) + QLatin1Char('/'));
    QCOMPARE(launcherReleaseRoot(), QStringLiteral("launcher/") + QString::fromLatin1(systemName) + QLatin1Char('/'));
}

void TestPlatform::currentIsThisSystemsPlatform()
{
    LauncherPlatform& platform = LauncherPlatform::current();
    QCOMPARE(&LauncherPlatform::current(), &platform); // made once
#if defined(Q_OS_MACOS)
    // The pointer form of dynamic_cast yields null for another class, which fails the check
    // instead of throwing.
    QVERIFY(dynamic_cast<MacPlatform*>(&platform));
#else
    QVERIFY(dynamic_cast<LinuxPlatform*>(&platform));
#endif
}

// The rows fix the rule: when the program sits directly in "<name>.app/Contents/MacOS", spelt in
// exactly that case, the answer is the ".app" folder; in all other rows it is the folder holding
// the program.
void TestPlatform::appFolderOf_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("expected");

    QTest::newRow("installed bundle") << "/Applications/Quenholt Launcher.app/Contents/MacOS/Quenholt Launcher"
                                      << "/Applications/Quenholt Launcher.app";
    QTest::newRow("plain folder") << "/opt/q/bin/launcher"
                                  << "/opt/q/bin";
    QTest::newRow("bundle in a home folder") << "/home/ann/Apps/Q.app/Contents/MacOS/q"
                                             << "/home/ann/Apps/Q.app";
    QTest::newRow("relative bundle") << "Q.app/Contents/MacOS/q"
                                     << "Q.app";
    QTest::newRow("upper-case extension") << "/Applications/X.APP/Contents/MacOS/x"
                                          << "/Applications/X.APP/Contents/MacOS";
    QTest::newRow("name that is only the extension") << "/Applications/.app/Contents/MacOS/x"
                                                     << "/Applications/.app/Contents/MacOS";
    // Unlike ".app" in the row above, this name still has a character, the first dot, in front of
    // its last extension, so it counts as a bundle.
    QTest::newRow("dot-dot then extension") << "/Applications/..app/Contents/MacOS/x"
                                            << "/Applications/..app";
    QTest::newRow("other last extension") << "/Applications/X.app.old/Contents/MacOS/x"
                                          << "/Applications/X.app.old/Contents/MacOS";
    QTest::newRow("lower-case macos") << "/Applications/X.app/Contents/macos/x"
                                      << "/Applications/X.app/Contents/macos";
    QTest::newRow("lower-case contents") << "/Applications/X.app/contents/MacOS/x"
                                         << "/Applications/X.app/contents/MacOS";
    QTest::newRow("one level too deep") << "/Applications/X.app/Contents/MacOS/bin/x"
                                        << "/Applications/X.app/Contents/MacOS/bin";
    QTest::newRow("no bundle folder above") << "/Contents/MacOS/x"
                                            << "/Contents/MacOS";
    QTest::newRow("program at the root") << "/launcher"
                                         << "/";
    QTest::newRow("bare program name") << "launcher"
                                       << ".";
}

void TestPlatform::appFolderOf()
{
    QFETCH(QString, executable);
    QFETCH(QString, expected);
    QCOMPARE(LauncherPlatform::appFolderOf(executable), expected);
}

void TestPlatform::homeAndConfigFile_data()
{
    QTest::addColumn<QString>("platform");
    // The optional keeps two cases apart: no value means HOME is removed, an empty string means
    // HOME is set but empty. Both are expected to fall back to the temporary folder.
    QTest::addColumn<std::optional<QString>>("home");
    QTest::addColumn<QString>("expected"); // "$TMP" stands for the system's temporary folder

    const std::optional<QString> unset;
    QTest::newRow("linux") << "linux" << std::optional<QString>("/home/ann") << "/home/ann/.local/share/Quenholt";
    QTest::newRow("linux, trailing slash")
        << "linux" << std::optional<QString>("/home/ann/") << "/home/ann/.local/share/Quenholt";
    QTest::newRow("linux, spaces") << "linux" << std::optional<QString>("/home/Ann Lee")
                                   << "/home/Ann Lee/.local/share/Quenholt";
    QTest::newRow("linux, no HOME") << "linux" << unset << "$TMP/.local/share/Quenholt";
    QTest::newRow("linux, empty HOME") << "linux" << std::optional<QString>("") << "$TMP/.local/share/Quenholt";
    QTest::newRow("mac") << "mac" << std::optional<QString>("/Users/ann")
                         << "/Users/ann/Library/Application Support/Quenholt";
    QTest::newRow("mac, no HOME") << "mac" << unset << "$TMP/Library/Application Support/Quenholt";
    QTest::newRow("mac, empty HOME") << "mac" << std::optional<QString>("")
                                     << "$TMP/Library/Application Support/Quenholt";
}

void TestPlatform::homeAndConfigFile()
{
    QFETCH(QString, platform);
    QFETCH(std::optional<QString>, home);
    QFETCH(QString, expected);

    // A failing QVERIFY or QCOMPARE returns from the function at once, so the restoring is left to
    // destructors; otherwise a failed row would pass its HOME and TMPDIR on to the next ones.
    EnvironmentGuard homeGuard("HOME");
    EnvironmentGuard tmpGuard("TMPDIR");
    // A temporary folder of the test's own, so that the fallback is seen to be the system's setting.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The temporary folder can lie behind a symbolic link, as it does on macOS. TMPDIR and the
    // expected text both use this one resolved spelling, so they cannot differ by the link.
    const QString tmpPath = QFileInfo(tmp.path()).canonicalFilePath();
    qputenv("TMPDIR", tmpPath.toUtf8());
    if (home)
        qputenv("HOME", home->toUtf8());
    else
        qunsetenv("HOME");
    // For example "$TMP/.local/share/Quenholt" becomes the scratch path followed by
    // "/.local/share/Quenholt"; rows with a usable HOME hold no "$TMP" and stay as they are.
    expected.replace(QStringLiteral("$TMP"), tmpPath);

    // Built only after both variables are set, so the result holds whether they are read on
    // construction or on the later calls.
    const auto subject = makePlatform(platform, QStringLiteral("unused"));
    QCOMPARE(subject->home(), expected);
    QCOMPARE(subject->configFile(), expected + QStringLiteral("/launcher.json"));
    QVERIFY(!QFileInfo::exists(expected)); // the folder is not created here
}

void TestPlatform::launcherFolderOfTheRunningProgram_data()
{
    QTest::addColumn<QString>("copyAt");   // where a copy of this program is installed
    QTest::addColumn<QString>("linkAt");   // a symbolic link to the copy that is run instead, if any
    QTest::addColumn<QString>("expected"); // relative to the scratch folder

    QTest::newRow("plain folder") << "opt/q/bin/launcher"
                                  << ""
                                  << "opt/q/bin";
    QTest::newRow("bundle") << "Quenholt Launcher.app/Contents/MacOS/Quenholt Launcher"
                            << ""
                            << "Quenholt Launcher.app";
    // The two link rows pull in opposite directions: here the link lies outside any bundle but
    // leads into one, and in the next row the link's own path looks like a bundle while its target
    // does not. In both, the target decides.
    QTest::newRow("link to the bundle's program") << "Q.app/Contents/MacOS/Q"
                                                  << "bin/quenholt"
                                                  << "Q.app";
    QTest::newRow("bundle-shaped link to a plain program") << "real/launcher"
                                                           << "Fake.app/Contents/MacOS/launcher"
                                                           << "real";
}

void TestPlatform::launcherFolderOfTheRunningProgram()
{
    QFETCH(QString, copyAt);
    QFETCH(QString, linkAt);
    QFETCH(QString, expected);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // The expected paths are compared as text with what the child prints, so the root must be free
    // of symbolic links too.
    const QDir root(QFileInfo(scratch.path()).canonicalFilePath());
    const QString copy = root.filePath(copyAt);
    QVERIFY(root.mkpath(QFileInfo(copy).path()));
    // This has to be a real copy: a link would resolve back to the folder the test program was
    // built in. QFile::copy() does not create parent folders, hence the mkpath() before it.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QString run = copy;
    if (!linkAt.isEmpty()) {
        run = root.filePath(linkAt);
        QVERIFY(root.mkpath(QFileInfo(run).path()));
        QVERIFY(QFile::link(copy, run));
    }

    QProcess child;
    child.start(run, {QString::fromLatin1(printFoldersArgument)});
    // Also false when the child could not be started at all; errorString() then tells that apart
    // from a timeout.
    QVERIFY2(child.waitForFinished(60'000), qPrintable(child.errorString()));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // The child writes one newline between the two folders and none at the end, so the split
    // yields exactly two entries; any further line of output would fail the comparison.
    const QStringList folders = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    const QString wanted = root.filePath(expected);
    QCOMPARE(folders, QStringList({wanted, wanted})); // Linux's answer, then macOS's
}

void TestPlatform::openFolderHandsThePathToTheOpener_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("argument");

    // Both platform classes get the same rows, with the platform's name put into each row's name
    // to keep the names distinct.
    for (const char* platform : {"linux", "mac"}) {
        const QString kind = QString::fromLatin1(platform);
        QTest::addRow("%s, plain", platform) << kind << "/home/ann/Quenholt/Game"
                                             << "/home/ann/Quenholt/Game";
        // The expected argument equals the folder character for character: were a shell to see it,
        // the spaces would split it and the "$(true)" and backquotes would be run.
        QTest::addRow("%s, spaces and shell characters", platform)
            << kind << "/home/ann/My Games/Q; echo hi && $(true) 'q' \"d\" `e`"
            << "/home/ann/My Games/Q; echo hi && $(true) 'q' \"d\" `e`";
        QTest::addRow("%s, non-ASCII", platform) << kind << "/home/åsa/Spiele/Quenholt ゲーム"
                                                 << "/home/åsa/Spiele/Quenholt ゲーム";
        // Never read as an option of the opener.
        QTest::addRow("%s, leading dash", platform) << kind << "--help"
                                                    << "./--help";
    }
}

void TestPlatform::openFolderHandsThePathToTheOpener()
{
    QFETCH(QString, platform);
    QFETCH(QString, folder);
    QFETCH(QString, argument);

    RecordingOpener opener;
    const auto subject = makePlatform(platform, opener.program());
    const auto outcome = await(subject->openFolder(folder));
    QVERIFY2(outcome.ok(), outcome.errorText().c_str());
    // The record appears only when the script has got as far as its rename, which may be after the
    // awaited task is done, so the count is polled.
    QTRY_COMPARE_WITH_TIMEOUT(opener.starts().size(), 1, 30'000);
    QCOMPARE(opener.starts(), QList<QStringList>({{argument}}));
}

void TestPlatform::openLinkOpensOnlyHttps_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("argument"); // empty: nothing is started

    for (const char* platform : {"linux", "mac"}) {
        const QString kind = QString::fromLatin1(platform);
        QTest::addRow("%s, https", platform) << kind << "https://veldspire.com/devlog/12"
                                             << "https://veldspire.com/devlog/12";
        // QUrl lower-cases the scheme while parsing, so this link counts as https and reaches the
        // opener in its normalised spelling.
        QTest::addRow("%s, upper-case scheme", platform) << kind << "HTTPS://veldspire.com/devlog/"
                                                         << "https://veldspire.com/devlog/";
        // The space arrives percent-encoded as "%20", while "$", the parentheses, "&" and ";" pass
        // through unchanged within a single argument.
        QTest::addRow("%s, https with space and shell characters", platform)
            << kind << "https://veldspire.com/a b?q=$(touch x)&r=1;s"
            << "https://veldspire.com/a%20b?q=$(touch%20x)&r=1;s";
        QTest::addRow("%s, http", platform) << kind << "http://veldspire.com/devlog/12"
                                            << "";
        QTest::addRow("%s, file", platform) << kind << "file:///etc/passwd"
                                            << "";
        QTest::addRow("%s, mailto", platform) << kind << "mailto:support@veldspire.com"
                                              << "";
        QTest::addRow("%s, no scheme", platform) << kind << "veldspire.com/devlog"
                                                 << "";
        QTest::addRow("%s, scheme that only starts with https", platform) << kind << "httpsx://veldspire.com/"
                                                                          << "";
    }
}

void TestPlatform::openLinkOpensOnlyHttps()
{
    QFETCH(QString, platform);
    QFETCH(QString, address);
    QFETCH(QString, argument);

    RecordingOpener opener;
    const auto subject = makePlatform(platform, opener.program());
    const auto outcome = await(subject->openLink(QUrl(address)));
    // An ignored link counts as success as well; only the recorded starts tell it from an opened
    // one.
    QVERIFY2(outcome.ok(), outcome.errorText().c_str());

    // A link that is surely opened, after the one under test: once its start is recorded, a start for
    // the link under test would have had its turn too.
    const QString marker = QStringLiteral("https://veldspire.com/marker");
    QVERIFY(await(subject->openLink(QUrl(marker))).ok());
    // An http row expects the marker alone, one start; an https row expects two, the marker and
    // its own argument.
    QList<QStringList> expected{{marker}};
    if (!argument.isEmpty())
        expected.append({argument});
    std::sort(expected.begin(), expected.end());
    QTRY_COMPARE_WITH_TIMEOUT(opener.starts().size(), expected.size(), 30'000);
    QCOMPARE(opener.starts(), expected);
}

// Two platforms, two kinds of unusable opener and three operations make twelve rows, of which the
// eight for folders and https links must fail.
void TestPlatform::openerThatCannotStart_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("executable"); // the opener file exists but may not be run
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("fails");

    for (const char* platform : {"linux", "mac"}) {
        const QString kind = QString::fromLatin1(platform);
        for (const bool exists : {false, true}) {
            const char* opener = exists ? "not executable" : "missing";
            QTest::addRow("%s, %s, folder", platform, opener) << kind << exists << "folder" << true;
            QTest::addRow("%s, %s, https link", platform, opener) << kind << exists << "https" << true;
            // Ignored links never reach the opener, so they cannot fail.
            QTest::addRow("%s, %s, http link", platform, opener) << kind << exists << "http" << false;
        }
    }
}

void TestPlatform::openerThatCannotStart()
{
    QFETCH(QString, platform);
    QFETCH(bool, executable);
    QFETCH(QString, operation);
    QFETCH(bool, fails);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString program = scratch.filePath(QStringLiteral("opener"));
    if (executable) {
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The script itself is valid and would exit with 0, so the missing execute permission is
        // the one thing that keeps it from starting.
        file.write("#!/bin/sh\nexit 0\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }

    const auto subject = makePlatform(platform, program);
    const auto outcome = operation == QLatin1String("folder")
                             ? await(subject->openFolder(scratch.path()))
                             : await(subject->openLink(QUrl(operation + QStringLiteral("://veldspire.com/"))));
    if (!fails) {
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        return;
    }
    QVERIFY(!outcome.ok());
    // Checking the error's type as well keeps a failure of some other kind from passing for an
    // opener that did not start.
    QVERIFY2(outcome.errorAs<ToolStartError>(), outcome.errorText().c_str());
}

int main(int argc, char** argv)
{
    // The application object comes first in both modes, since Qt works out the running program's
    // path through it.
    QCoreApplication app(argc, argv);
    // Handled before Qt Test sees the arguments: the child must print its folders and leave, not
    // take the argument for a test option or run the tests itself.
    if (argc == 2 && qstrcmp(argv[1], printFoldersArgument) == 0) {
        const QByteArray folders =
            (LinuxPlatform().launcherFolder() + QLatin1Char('\n') + MacPlatform().launcherFolder()).toUtf8();
        // A short write turns into exit code 1, which the parent test checks before it looks at
        // the output.
        return fwrite(folders.constData(), 1, folders.size(), stdout) == size_t(folders.size()) ? 0 : 1;
    }
    TestPlatform test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_platform.moc"
