/*
 * Checks how a path picked as the game folder is judged: first as bare text by isUsablePath, then
 * against a real scratch tree by checkGameFolder. A table row names the tree to build, the
 * launcher's folder and the chosen folder; the test builds it, awaits the check with a recording
 * protection step, and compares the verdict, what is left on disk and the recorded calls. The
 * verdict is an optional problem, empty for an accepted folder. Two more tests need a special
 * volume: one that refuses writes, and one that keeps no owners, which is faked through the mount
 * table where it cannot be mounted.
 */
#include "platform/gamefolder.h"
#include "platform/launcherplatform.h"
#include "platform/linuxplatform.h"
#include "platform/macplatform.h"

#include "scratchmount.h"
#include "support/awaittask.h"
#include "support/printing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace quenholt;
using quenholt::test::await;

namespace quenholt {

// QCOMPARE finds this overload through the namespace of its argument, so it has to stay in
// quenholt and not move to the unnamed namespace below.
char* toString(FolderProblem problem)
{
    // Qt Test frees the returned text with delete[], so it has to be a copy made by qstrdup and
    // not a pointer into the string.
    return qstrdup(toText(problem).c_str());
}

} // namespace quenholt

namespace {

using Problem = std::optional<FolderProblem>;

// Wraps a ready value in the task type a protection step returns. The value is a parameter, so it
// is copied into the coroutine's own frame and does not depend on the lambda that started it.
QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

// A protection step that records the folders it is given, and either answers as told or hands the
// folder to this system's real protection.
struct RecordingProtect {
    // Shared, because the steps made below hold copies of the pointer: however often a step is
    // copied or moved, the test still reads the list that the step appended to.
    std::shared_ptr<QStringList> calls = std::make_shared<QStringList>();

    // Makes a step that leaves the folder alone, so that a refusal can be played on a folder the
    // real protection would accept.
    ProtectFolder answering(bool value) const
    {
        // Captures the list and the answer, not this, so the step does not depend on the address
        // of the recorder.
        return [calls = calls, value](const QString& folder) {
            calls->append(folder);
            return answer(value);
        };
    }
    ProtectFolder real() const { return through(LauncherPlatform::current()); }
    // Keeps the address of the platform, not a copy, so the platform has to outlive the step and
    // the task it returns.
    ProtectFolder through(LauncherPlatform& platform) const
    {
        // The folder is noted before the platform is asked, so a call that ends in a refusal is in
        // the record too.
        return [calls = calls, platform = &platform](const QString& folder) {
            calls->append(folder);
            return platform->protectForCurrentUser(folder);
        };
    }
};

// Makes what a table row describes under `root`: "dir:a/b" a folder, "file:a/b" an empty file,
// "link:a/b>c/d" a symbolic link at a/b to root/c/d.
bool arrange(const QDir& root, const QStringList& steps)
{
    for (const QString& step : steps) {
        // Splits at the first colon only: "link:a/b>c/d" gives the kind "link" and the rest
        // "a/b>c/d".
        const QString kind = step.section(QLatin1Char(':'), 0, 0);
        const QString rest = step.section(QLatin1Char(':'), 1);
        if (kind == QLatin1String("dir")) {
            // mkpath makes missing parents and also succeeds for a folder that is already there,
            // so steps may overlap.
            if (!root.mkpath(rest))
                return false;
        } else if (kind == QLatin1String("file")) {
            // Opening for writing creates the file but not its folder, so the parent is made
            // first. Nothing is written, and the file is closed when the block ends.
            QFile file(root.filePath(rest));
            if (!root.mkpath(QFileInfo(file).path()) || !file.open(QIODevice::WriteOnly))
                return false;
        } else if (kind == QLatin1String("link")) {
            // The link's own place is before the ">" and its target after it:
            // "link:outside/link>data/Quenholt" makes root/outside/link, pointing to
            // root/data/Quenholt. The target is not looked at, which is how the rows with
            // "nowhere" get their dangling links.
            const QString at = root.filePath(rest.section(QLatin1Char('>'), 0, 0));
            if (!root.mkpath(QFileInfo(at).path()) ||
                !QFile::link(root.filePath(rest.section(QLatin1Char('>'), 1)), at))
                return false;
        } else {
            // A misspelt kind fails the caller's QVERIFY; skipping it would test a tree other than
            // the one the row describes.
            return false;
        }
    }
    return true;
}

// The tables are filled before a scratch folder exists, so the real path is put in later. Text
// without $R comes back unchanged, which keeps the relative and network paths as they are.
QString withRoot(QString text, const QString& root)
{
    return text.replace(QStringLiteral("$R"), root);
}

// Follows symbolic links, so for a folder reached through a link the target's owner and mode
// count. A path that cannot be read gives false. The mask leaves out the set-ID and sticky bits:
// 02700 still passes, 0750 does not.
bool isOwnedByUsAndPrivate(const QString& folder)
{
    struct stat info {};
    return ::stat(QFile::encodeName(folder).constData(), &info) == 0 && info.st_uid == ::geteuid() &&
           (info.st_mode & 0777) == 0700;
}

} // namespace

// Qt Test calls a slot once for each row made by the slot of the same name with _data added. The
// last two have no table because they set up a volume of their own.
class TestGameFolder : public QObject {
    Q_OBJECT
private slots:
    void isUsablePath_data();
    void isUsablePath();

    void checkGameFolder_data();
    void checkGameFolder();
    void folderThatCannotBeWritten();
    void folderOnAVolumeWithoutOwners();
};

// These paths are judged as text, and none has to exist. The rows ask for exactly one leading
// slash and for no component that has a name followed by ".app", in upper or lower case.
void TestGameFolder::isUsablePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("usable");

    QTest::newRow("absolute") << "/home/ann/Games/Quenholt" << true;
    QTest::newRow("root") << "/" << true;
    QTest::newRow("spaces and non-ASCII") << "/home/åsa/Mina spel" << true;
    QTest::newRow("trailing slash") << "/srv/Q/" << true;
    // Neither this nor the next three paths start with a slash. The tilde is expanded by a shell,
    // not by the file system, so "~/Games" is a relative path like the others.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("relative") << "Games/Quenholt" << false;
    QTest::newRow("dot relative") << "./Quenholt" << false;
    QTest::newRow("home shorthand") << "~/Games" << false;
    QTest::newRow("app in the middle") << "/Applications/Tools.app/Game" << false;
    QTest::newRow("APP in upper case") << "/Volumes/X/TOOLS.APP/Game" << false;
    QTest::newRow("App mixed case at the end") << "/opt/Tools.aPp" << false;
    QTest::newRow("app at the end with slash") << "/opt/Tools.app/" << false;
    // Here a dot stands before ".app", so the component has a name and is refused. In the next row
    // nothing stands before it, and the path is usable.
    QTest::newRow("dot-dot then app") << "/opt/..app/Game" << false;
    QTest::newRow("name that is only .app") << "/home/ann/.app/Game" << true;
    // The component has to end in ".app": this one ends in ".old", and the next in ".apps".
    QTest::newRow("app not the last extension") << "/opt/Tools.app.old/Game" << true;
    QTest::newRow("apps") << "/opt/Tools.apps/Game" << true;
    QTest::newRow("app without a dot") << "/opt/app/Game" << true;
    QTest::newRow("network path") << "//nas/share/Game" << false;
    QTest::newRow("three slashes") << "///srv/Game" << false;
    // After C++ unescaping this begins with two backslashes and no slash. The next path has two
    // backslashes as well, but inside a component, where they are ordinary characters.
    QTest::newRow("backslash network path") << "\\\\nas\\share\\Game" << false;
    QTest::newRow("backslashes later are only characters") << "/srv/a\\\\b" << true;
}

void TestGameFolder::isUsablePath()
{
    QFETCH(QString, path);
    QFETCH(bool, usable);
    // The namespace is needed: inside the class the slot of the same name hides the function.
    QCOMPARE(quenholt::isUsablePath(path), usable);
}

void TestGameFolder::checkGameFolder_data()
{
    // In the paths, $R is a scratch folder that holds the launcher's data folder $R/data/Quenholt (its
    // default game folder is $R/data/Quenholt/Game) and the launcher itself.
    QTest::addColumn<QString>("launcher");    // the launcher's own folder
    QTest::addColumn<QStringList>("arrange"); // made before the check (see arrange())
    QTest::addColumn<QString>("folder");      // the chosen folder
    QTest::addColumn<bool>("protects");       // false: the protection step refuses
    // Empty means accepted, so a problem in this column is the exact reason the user would be
    // given.
    QTest::addColumn<Problem>("expected");
    QTest::addColumn<QString>("existsAfter"); // a folder that must exist afterwards, or ""
    QTest::addColumn<QString>("absentAfter"); // a path that must not exist afterwards, or ""
    // Tells refusals made before the protection step from those made by it, which the verdict
    // alone cannot, as notWritable can come from either side.
    QTest::addColumn<bool>("protectRuns");

    // The bundle's path holds ".app", so a folder spelt inside it is refused as unsupported from
    // its text. The plain folder has no such component, which lets the rows reach the
    // insideLauncher verdict.
    const QString bundle = QStringLiteral("$R/apps/Quenholt Launcher.app");
    const QString plain = QStringLiteral("$R/opt/quenholt/bin");
    const Problem accepted;
    const QStringList nothing;
    const QStringList dataFolder{QStringLiteral("dir:data/Quenholt")};

    // Has no $R, so both the check and the look for leftovers use the working folder, where a
    // relative path would have been created.
    QTest::newRow("relative path") << bundle << nothing << "Quenholt-relative-game-folder" << true
                                   << Problem(FolderProblem::unsupported) << ""
                                   << "Quenholt-relative-game-folder" << false;
    QTest::newRow("empty path") << bundle << nothing << "" << true << Problem(FolderProblem::unsupported) << ""
                                << "" << false;
    // The outermost component is looked for afterwards, so even a parent made on the way to Game
    // would be noticed.
    QTest::newRow("through Tools.app") << bundle << nothing << "$R/Tools.app/Game" << true
                                       << Problem(FolderProblem::unsupported) << ""
                                       << "$R/Tools.app" << false;
    QTest::newRow("through TOOLS.APP") << bundle << nothing << "$R/TOOLS.APP/Game" << true
                                       << Problem(FolderProblem::unsupported) << ""
                                       << "$R/TOOLS.APP" << false;
    QTest::newRow("network path") << bundle << nothing << "//nas/share/Game" << true
                                  << Problem(FolderProblem::unsupported) << ""
                                  << "" << false;

    QTest::newRow("the data folder") << bundle << dataFolder << "$R/data/Quenholt" << true
                                     << Problem(FolderProblem::insideLauncher) << ""
                                     << "" << false;
    QTest::newRow("the self-updater's folder") << bundle << dataFolder << "$R/data/Quenholt/LauncherUpdate" << true
                                               << Problem(FolderProblem::insideLauncher) << ""
                                               << "$R/data/Quenholt/LauncherUpdate" << false;
    // Cleaned, this is $R/data/Quenholt/LauncherUpdate, but compared as it stands it does not
    // begin with the data folder's path. The folder "elsewhere" does not exist, so the ".." has to
    // be resolved in the text.
    QTest::newRow("the self-updater's folder, spelt roundabout")
        << bundle << dataFolder << "$R/elsewhere/../data/./Quenholt//LauncherUpdate" << true
        << Problem(FolderProblem::insideLauncher) << ""
        << "$R/data/Quenholt/LauncherUpdate" << false;
    // Unsupported, not insideLauncher: the rule on the text comes first. The row that reaches the
    // same bundle through a link gets the other verdict.
    QTest::newRow("inside the launcher's bundle") << bundle << nothing << "$R/apps/Quenholt Launcher.app/Contents/Game"
                                                  << true << Problem(FolderProblem::unsupported) << ""
                                                  << "" << false;
    QTest::newRow("the launcher's own folder, not a bundle")
        << plain << QStringList{QStringLiteral("dir:opt/quenholt/bin")} << "$R/opt/quenholt/bin" << true
        << Problem(FolderProblem::insideLauncher) << ""
        << "" << false;
    // The launcher's folder is not made here, so the refusal has to come from the paths and not
    // from what is on disk.
    QTest::newRow("inside the launcher's own folder")
        << plain << nothing << "$R/opt/quenholt/bin/Game" << true << Problem(FolderProblem::insideLauncher) << ""
        << "$R/opt/quenholt/bin/Game" << false;

    // Lies inside the data folder, yet is accepted: the default game folder and what is below it
    // are exempt from the insideLauncher rule.
    QTest::newRow("the default game folder, new")
        << bundle << nothing << "$R/data/Quenholt/Game" << true << accepted << "$R/data/Quenholt/Game"
        << "" << true;
    QTest::newRow("inside the default game folder")
        << bundle << QStringList{QStringLiteral("dir:data/Quenholt/Game")} << "$R/data/Quenholt/Game/Mine" << true
        << accepted << "$R/data/Quenholt/Game/Mine"
        << "" << true;
    // The text "$R/data/QuenholtGames" begins with "$R/data/Quenholt" but is not inside it, so a
    // comparison has to end at a slash. The next row asks the same of "bin" and "binaries".
    QTest::newRow("a sibling of the data folder with a longer name")
        << bundle << dataFolder << "$R/data/QuenholtGames" << true << accepted << "$R/data/QuenholtGames"
        << "" << true;
    QTest::newRow("a sibling of the launcher's folder with a longer name")
        << plain << QStringList{QStringLiteral("dir:opt/quenholt/bin")} << "$R/opt/quenholt/binaries" << true
        << accepted << "$R/opt/quenholt/binaries"
        << "" << true;
    QTest::newRow("new folder with missing parents")
        << bundle << nothing << "$R/Games/Fantasy/Quenholt" << true << accepted << "$R/Games/Fantasy/Quenholt"
        << "" << true;
    QTest::newRow("existing empty folder") << bundle << QStringList{QStringLiteral("dir:Games/Quenholt")}
                                           << "$R/Games/Quenholt" << true << accepted << "$R/Games/Quenholt"
                                           << "" << true;
    QTest::newRow("a name that is only .app")
        << bundle << nothing << "$R/.app/Game" << true << accepted << "$R/.app/Game"
        << "" << true;

    // This row and the next two each hold one entry that a careless listing would miss: a hidden
    // file, an empty folder and a broken link. Any of them makes the folder count as not empty,
    // and the folder stays.
    QTest::newRow("only a hidden file") << bundle << QStringList{QStringLiteral("file:Games/Quenholt/.DS_Store")}
                                        << "$R/Games/Quenholt" << true << Problem(FolderProblem::notEmpty)
                                        << "$R/Games/Quenholt"
                                        << "" << false;
    QTest::newRow("only an empty folder")
        << bundle << QStringList{QStringLiteral("dir:Games/Quenholt/old")} << "$R/Games/Quenholt" << true
        << Problem(FolderProblem::notEmpty) << "$R/Games/Quenholt"
        << "" << false;
    QTest::newRow("only a dangling link")
        << bundle << QStringList{QStringLiteral("link:Games/Quenholt/gone>nowhere")} << "$R/Games/Quenholt" << true
        << Problem(FolderProblem::notEmpty) << "$R/Games/Quenholt"
        << "" << false;
    // Being the default game folder lifts the location rule, not the demand that the folder be
    // empty.
    QTest::newRow("a game folder that is not empty")
        << bundle << QStringList{QStringLiteral("file:data/Quenholt/Game/game.pak")} << "$R/data/Quenholt/Game" << true
        << Problem(FolderProblem::notEmpty) << "$R/data/Quenholt/Game"
        << "" << false;

    // The spelt path lies outside the data folder and the real one inside. The new folder is
    // expected to exist after the refusal: it is made before its real place is judged, and it
    // stays.
    QTest::newRow("new folder through a link into the data folder")
        << bundle << QStringList{QStringLiteral("dir:data/Quenholt"), QStringLiteral("link:outside/link>data/Quenholt")}
        << "$R/outside/link/NewGame" << true << Problem(FolderProblem::insideLauncher) << "$R/data/Quenholt/NewGame"
        << "" << false;
    // Both problems apply here, and notEmpty is expected, so the contents are judged before the
    // place the link leads to. With an empty target, as in the next row, the place decides.
    QTest::newRow("a link to the data folder, which is not empty")
        << bundle
        << QStringList{QStringLiteral("dir:data/Quenholt/LauncherUpdate"),
                       QStringLiteral("link:outside/data>data/Quenholt")}
        << "$R/outside/data" << true << Problem(FolderProblem::notEmpty) << ""
        << "" << false;
    QTest::newRow("a link to an empty folder in the data folder")
        << bundle
        << QStringList{QStringLiteral("dir:data/Quenholt/Saved"),
                       QStringLiteral("link:outside/saved>data/Quenholt/Saved")}
        << "$R/outside/saved" << true << Problem(FolderProblem::insideLauncher) << ""
        << "" << false;
    // No component of the chosen path ends in ".app", so the text passes and the refusal has to
    // come from the resolved place.
    QTest::newRow("new folder through a link into the launcher's bundle")
        << bundle
        << QStringList{QStringLiteral("dir:apps/Quenholt Launcher.app/Contents"),
                       QStringLiteral("link:outside/contents>apps/Quenholt Launcher.app/Contents")}
        << "$R/outside/contents/Game" << true << Problem(FolderProblem::insideLauncher)
        << "$R/apps/Quenholt Launcher.app/Contents/Game"
        << "" << false;
    // The exemption of the default game folder holds for the resolved place too. The protection
    // step is still given the path as chosen, through the link.
    QTest::newRow("new folder through a link into the default game folder")
        << bundle
        << QStringList{QStringLiteral("dir:data/Quenholt/Game"), QStringLiteral("link:outside/game>data/Quenholt/Game")}
        << "$R/outside/game/Mine" << true << accepted << "$R/data/Quenholt/Game/Mine"
        << "" << true;

    QTest::newRow("a parent that is a file") << bundle << QStringList{QStringLiteral("file:Games")}
                                             << "$R/Games/Quenholt" << true << Problem(FolderProblem::notWritable) << ""
                                             << "" << false;
    QTest::newRow("a file instead of a folder")
        << bundle << QStringList{QStringLiteral("file:Games/Quenholt")} << "$R/Games/Quenholt" << true
        << Problem(FolderProblem::notWritable) << ""
        << "" << false;
    // The link itself is in the way, and nothing may be created at its target.
    QTest::newRow("a dangling link instead of a folder")
        << bundle << QStringList{QStringLiteral("link:Games/Quenholt>nowhere")} << "$R/Games/Quenholt" << true
        << Problem(FolderProblem::notWritable) << ""
        << "$R/nowhere" << false;
    // The folder is made before the protection step is asked, and it stays when that step refuses.
    QTest::newRow("protection refused") << bundle << nothing << "$R/Games/Quenholt" << false
                                        << Problem(FolderProblem::notWritable) << "$R/Games/Quenholt"
                                        << "" << true;
}

void TestGameFolder::checkGameFolder()
{
    QFETCH(QString, launcher);
    QFETCH(QStringList, arrange);
    QFETCH(QString, folder);
    QFETCH(bool, protects);
    QFETCH(Problem, expected);
    QFETCH(QString, existsAfter);
    QFETCH(QString, absentAfter);
    QFETCH(bool, protectRuns);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // The temporary path may itself run through a link, as on macOS. Resolved here, chosen and
    // real paths differ only where a row made a link.
    const QString root = QFileInfo(scratch.path()).canonicalFilePath();
    // The leading :: is needed because the fetched variable of the same name hides the function.
    QVERIFY(::arrange(QDir(root), arrange));
    const QString home = root + QStringLiteral("/data/Quenholt");
    folder = withRoot(folder, root);

    RecordingProtect protect;
    // A row that is to be accepted goes through this system's real protection, so the final look
    // at owner and mode tests a folder that was really changed.
    const auto outcome =
        await(quenholt::checkGameFolder(folder, home + QStringLiteral("/Game"), home, withRoot(launcher, root),
                                        protects ? protect.real() : protect.answering(false)));
    // A refused folder is a value, not an error, so the outcome has to be ok in the refusing rows
    // as well before its value is read.
    QVERIFY2(outcome.ok(), outcome.errorText().c_str());
    QCOMPARE(*outcome.value, expected);

    if (!existsAfter.isEmpty())
        QVERIFY2(QFileInfo(withRoot(existsAfter, root)).isDir(), qPrintable(existsAfter));
    if (!absentAfter.isEmpty())
        QVERIFY2(!QFileInfo::exists(withRoot(absentAfter, root)), qPrintable(absentAfter));
    // One call with the cleaned path, or none at all; a second call would fail the comparison too.
    QCOMPARE(*protect.calls, protectRuns ? QStringList{QDir::cleanPath(folder)} : QStringList());
    // The write test leaves nothing behind.
    if (QFileInfo(folder).isDir())
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.quenholt-write-test")));
    // An accepted folder is made private to this user.
    if (!expected)
        QVERIFY2(isOwnedByUsAndPrivate(folder), qPrintable(folder));
}

void TestGameFolder::folderThatCannotBeWritten()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString root = QFileInfo(scratch.path()).canonicalFilePath();
    const QString folder = root + QStringLiteral("/read-only");
    QVERIFY(QDir().mkpath(folder));

    // An empty folder this user may not write in: a read-only mount, or, for anyone but root, a folder
    // without write permission.
    std::unique_ptr<test::ScratchMount> mount;
    // Permission bits do not stop root from writing, so root needs a file system mounted
    // read-only.
    if (::geteuid() == 0) {
        QString why;
        // Declared after the scratch folder and so destroyed before it: the mount object goes
        // first, the tree it was mounted in second.
        mount = test::ScratchMount::tmpfs(folder, QStringLiteral("ro"), &why);
        if (!mount)
            QSKIP(qPrintable(QStringLiteral("root writes everywhere, and no read-only file system could be mounted: ") +
                             why));
    } else {
        // Reading and entering stay allowed, so the folder can still be listed and found empty,
        // and what fails is the write.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }

    RecordingProtect protect;
    // The real step is passed although it must not run: the folder's owner could make it writable
    // again, and the empty record shows that this was not tried.
    const auto outcome = await(quenholt::checkGameFolder(folder, root + QStringLiteral("/data/Quenholt/Game"),
                                                         root + QStringLiteral("/data/Quenholt"),
                                                         root + QStringLiteral("/apps/Q.app"), protect.real()));
    QVERIFY2(outcome.ok(), outcome.errorText().c_str());
    QCOMPARE(*outcome.value, Problem(FolderProblem::notWritable));
    QCOMPARE(*protect.calls, QStringList()); // refused before the protection step

    if (!mount)
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestGameFolder::folderOnAVolumeWithoutOwners()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString root = QFileInfo(scratch.path()).canonicalFilePath();
    const QString folder = root + QStringLiteral("/stick/Quenholt");

    // A FAT file system where this machine can mount one; otherwise the mount table is made to say
    // that the scratch folder's volume is one.
    LinuxTools tools;
    QString why;
    auto mount = test::ScratchMount::vfat(root + QStringLiteral("/stick.img"), root + QStringLiteral("/stick"), &why);
    // Without a FAT mount the folder is an ordinary one, and the mount table alone claims
    // otherwise. The reason in why is not needed, since the test goes on.
    if (!mount) {
        QVERIFY(QDir().mkpath(root + QStringLiteral("/stick")));
        QProcess df;
        // The made-up table has to name the volume the scratch folder really lies on, because the
        // platform will look up the mount point that the real df reports.
        df.start(QStringLiteral("df"), {QStringLiteral("-P"), root + QStringLiteral("/stick")});
        QVERIFY(df.waitForFinished(60'000));
        const std::optional<QString> mountPoint =
            MacPlatform::mountPointFromDf(QString::fromUtf8(df.readAllStandardOutput()));
        QVERIFY(mountPoint);
        // The mount table writes these characters as octal escapes: "/a b" becomes "/a\040b".
        // Backslashes go first; the other way round, the backslash of a fresh \040 would be
        // escaped again.
        QString escaped = *mountPoint;
        escaped.replace(QStringLiteral("\\"), QStringLiteral("\\134"))
            .replace(QStringLiteral(" "), QStringLiteral("\\040"));
        tools.mountTable = root + QStringLiteral("/mountinfo");
        // Lives only in this block, so the file is flushed and closed before the platform reads
        // it. The word after the lone dash is the type, here vfat.
        QFile table(tools.mountTable);
        QVERIFY(table.open(QIODevice::WriteOnly));
        table.write(("45 27 8:1 / " + escaped + " rw,nosuid,nodev - vfat /dev/sdz1 rw,uid=0\n").toUtf8());
    }
    LinuxPlatform platform(QStringLiteral("unused"), tools);
    // An empty folder open to everyone, which the check must leave as it is.
    QVERIFY(QDir().mkpath(folder));
    // mkpath is subject to the umask, so the mode is set explicitly. With 0777, a change to 0700
    // would show.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);

    RecordingProtect protect;
    const auto outcome = await(quenholt::checkGameFolder(
        folder, root + QStringLiteral("/data/Quenholt/Game"), root + QStringLiteral("/data/Quenholt"),
        root + QStringLiteral("/apps/Q.app"), protect.through(platform)));
    QVERIFY2(outcome.ok(), outcome.errorText().c_str());
    QCOMPARE(*outcome.value, Problem(FolderProblem::notWritable));
    // Refused by the protection step, which comes after the write test.
    QCOMPARE(*protect.calls, QStringList{folder});
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.quenholt-write-test")));
    // The mask 07777 takes in the set-ID and sticky bits, so a change to one of those would show
    // as well.
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0777)); // nothing was changed
}

// Runs the tests under a QCoreApplication, so no display is needed. The generated .moc is included
// because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestGameFolder)
#include "test_platform_gamefolder.moc"
