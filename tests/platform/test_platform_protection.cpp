/*
 * Checks how a folder is made private to the current user on macOS and Linux, and when that is
 * refused. The readers of df, mount and the mount table are fed plain text first. Then
 * protectForCurrentUser runs as a whole: tool paths are pointed at small scripts whose calls are
 * recorded, so a test compares the verdict, the folder's mode and the exact sequence of calls.
 * Linux is also tried with its real tools, on scratch folders and on mounted file systems.
 * Throughout, a refusal is a false value in an outcome that is itself ok.
 */
#include "platform/linuxplatform.h"
#include "platform/macplatform.h"

#include "fakefoldertools.h"
#include "scratchmount.h"
#include "support/awaittask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace quenholt;
using quenholt::test::await;
using quenholt::test::FakeTools;
using quenholt::test::modeOf;

namespace {

using Calls = QList<QStringList>;

// "$F" in an expected call stands for the folder as the tools were given it.
Calls withFolder(Calls calls, const QString& folder)
{
    // The scratch folder's path is not known when the tables are filled. The list was passed by
    // value, so the row's own data stays as it was.
    for (QStringList& call : calls)
        call.replaceInStrings(QStringLiteral("$F"), folder);
    return calls;
}

// The mount point holds a space, so it cannot be read as the last word of the line.
const QByteArray macDf = "Filesystem   512-blocks      Used Available Capacity  Mounted on\n"
                         "/dev/disk4s1  976490576 351234120 62345678    85%    /Volumes/Game Disk\n";
// "/Volumes/Game" is listed before "/Volumes/Game Disk" and has noowners. A reader that matched by
// prefix would take that line and refuse a volume that is fine.
const QByteArray macMount = "/dev/disk3s1s1 on / (apfs, sealed, local, read-only, journaled)\n"
                            "/dev/disk3s5 on /System/Volumes/Data (apfs, local, journaled, nobrowse)\n"
                            "/dev/disk5s1 on /Volumes/Game (msdos, local, nodev, nosuid, noowners)\n"
                            "/dev/disk4s1 on /Volumes/Game Disk (apfs, local, nodev, nosuid, journaled)\n";

// This process's user id as "id -u" prints it.
QString ourId()
{
    return QString::number(::geteuid());
}

// Whether the folder has access control list entries beyond its permission bits; none when getfacl is
// not installed.
std::optional<bool> hasExtendedAcl(const QString& folder)
{
    // getfacl prints nothing with --skip-base for a folder that has just the basic entries, so
    // empty output means no access control list.
    const QString getfacl = QStandardPaths::findExecutable(QStringLiteral("getfacl"));
    if (getfacl.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(getfacl, {QStringLiteral("--skip-base"), QStringLiteral("--absolute-names"), folder});
    // A run that failed says nothing about the folder, so it gives no answer instead of false.
    if (!process.waitForFinished(60'000) || process.exitCode() != 0)
        return std::nullopt;
    return !process.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace

class TestFolderProtection : public QObject {
    Q_OBJECT
private slots:
    // macOS: the readers of df and mount.
    void mountPointFromDf_data();
    void mountPointFromDf();
    void mountFlags_data();
    void mountFlags();
    // macOS: the tools, run through stand-ins that behave as the macOS ones.
    void macProtection_data();
    void macProtection();

    // Linux: the mount table and the file-system types.
    void mountOf_data();
    void mountOf();
    void keepsOwnersAndPermissions_data();
    void keepsOwnersAndPermissions();
    // Linux: the real tools on real folders.
    void linuxProtectsARealFolder_data();
    void linuxProtectsARealFolder();
    void linuxOnMountedFileSystems_data();
    void linuxOnMountedFileSystems();
    void linuxRefusesAFolderOfAnotherOwner();
    // Linux: a volume and tools that cannot be had for real.
    void linuxWithStandIns_data();
    void linuxWithStandIns();

    // Both systems: a tool that cannot be started is a refusal, never a hang.
    void toolThatCannotStart_data();
    void toolThatCannotStart();
};

// The mount point is what follows the capacity, a number with a percent sign, on the last line.
// Counting columns from the left is not needed, and counting words from the right would break on
// spaces.
void TestFolderProtection::mountPointFromDf_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<std::optional<QString>>("mountPoint");

    const std::optional<QString> none;
    const QString header = QStringLiteral("Filesystem 512-blocks Used Available Capacity Mounted on\n");
    // "34%" ends the numbers, and the rest of the line after the blanks is the answer, with its
    // inner space kept.
    QTest::newRow("mount point with a space")
        << header + "/dev/disk4s1 976490576 351234 62345 34%    /Volumes/Game Disk\n"
        << std::optional<QString>("/Volumes/Game Disk");
    QTest::newRow("macOS df -P") << QString::fromUtf8(macDf) << std::optional<QString>("/Volumes/Game Disk");
    QTest::newRow("root") << header + "/dev/disk3s1s1 976490576 20000 62345 1% /" << std::optional<QString>("/");
    // The header has other words and widths than on macOS, so it must not be relied on.
    QTest::newRow("Linux df -P") << "Filesystem     1024-blocks  Used Available Capacity Mounted on\n"
                                    "tmpfs                 1024     0      1024       0% /tmp/mt/Game Disk\n"
                                 << std::optional<QString>("/tmp/mt/Game Disk");
    // No line feed at the end, and the largest capacity, which has three digits.
    QTest::newRow("full volume") << header + "/dev/sdb1 100 100 0 100% /media/full"
                                 << std::optional<QString>("/media/full");
    QTest::newRow("non-ASCII") << header + "/dev/sdb1 100 10 90 10% /media/Spiele ä"
                               << std::optional<QString>("/media/Spiele ä");
    // With two data lines the later one counts: "/second", not "/first".
    QTest::newRow("last data line counts") << header + "/dev/a 1 1 0 100% /first\n/dev/b 1 1 0 7% /second\n"
                                           << std::optional<QString>("/second");
    // White space around the whole output goes, including the blank after the path, so the answer
    // is "/second" and not "/second ".
    QTest::newRow("surrounding white space") << "\n  " + header + "/dev/b 1 1 0 7% /second \n\n"
                                             << std::optional<QString>("/second");
    // "Capacity" in the header is a word without a percent sign, so the header alone, with or
    // without its line feed, gives no mount point.
    QTest::newRow("only the header") << header << none;
    QTest::newRow("only the header, no line feed") << header.trimmed() << none;
    QTest::newRow("empty") << "" << none;
    // The line has a path but no percentage to find it by, and the next has a percentage with
    // nothing after it. Both give none; the second must not turn into an empty path.
    QTest::newRow("no capacity") << header + "/dev/b 1 1 0 /second" << none;
    QTest::newRow("capacity without a mount point") << header + "/dev/b 1 1 0 7%" << none;
}

void TestFolderProtection::mountPointFromDf()
{
    QFETCH(QString, output);
    QFETCH(std::optional<QString>, mountPoint);
    QCOMPARE(MacPlatform::mountPointFromDf(output), mountPoint);
}

// The flags are the comma-separated words in the parentheses, the file-system type first. The last
// column is what keepsPermissions makes of them: the rows want the word "local" there and
// "noowners" absent.
void TestFolderProtection::mountFlags_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("mountPoint");
    QTest::addColumn<std::optional<QStringList>>("flags");
    QTest::addColumn<bool>("keeps");

    const std::optional<QStringList> none;
    const QString mount = QString::fromUtf8(macMount);
    // A local volume, but noowners means that owners set on it do not count, so it is refused.
    QTest::newRow("FAT stick without owners")
        << "/dev/disk5s1 on /Volumes/Game Disk (msdos, local, nodev, nosuid, noowners)"
        << "/Volumes/Game Disk" << std::optional<QStringList>({"msdos", "local", "nodev", "nosuid", "noowners"})
        << false;
    QTest::newRow("data volume") << mount << "/System/Volumes/Data"
                                 << std::optional<QStringList>({"apfs", "local", "journaled", "nobrowse"}) << true;
    // The table also has "/Volumes/Game", earlier and with other flags, so the name has to match
    // up to the opening parenthesis.
    QTest::newRow("a longer name is another volume")
        << mount << "/Volumes/Game Disk"
        << std::optional<QStringList>({"apfs", "local", "nodev", "nosuid", "journaled"}) << true;
    // No line fits, so there are no flags. Nothing known about a volume counts as not keeping
    // permissions.
    QTest::newRow("a shorter name is another volume") << "/dev/disk5s1 on /Volumes/Game (apfs, local)"
                                                      << "/Volumes/Game Disk" << none << false;
    // "mounted by ann" is one flag, as the split is at commas and not at blanks. Without "local"
    // the volume is refused.
    QTest::newRow("network volume")
        << "//ann@nas._smb._tcp.local/Games on /Volumes/Games (smbfs, nodev, nosuid, mounted by ann)"
        << "/Volumes/Games" << std::optional<QStringList>({"smbfs", "nodev", "nosuid", "mounted by ann"}) << false;
    // Here the first matching line decides. The Linux mount table is read the other way: there a
    // later line hides an earlier one.
    QTest::newRow("first line for the mount point counts")
        << "/dev/a on /Volumes/X (apfs, local)\n/dev/b on /Volumes/X (msdos, local, noowners)\n"
        << "/Volumes/X" << std::optional<QStringList>({"apfs", "local"}) << true;
    QTest::newRow("lines are trimmed") << "   /dev/a on /Volumes/X (apfs, local)  \r\n"
                                       << "/Volumes/X" << std::optional<QStringList>({"apfs", "local"}) << true;
    // Cutting the line at the last " on " would leave "Disk" as the mount point.
    QTest::newRow("mount point holding \" on \"")
        << "/dev/a on /Volumes/Games on Disk (hfs, local)"
        << "/Volumes/Games on Disk" << std::optional<QStringList>({"hfs", "local"}) << true;
    // Flags are compared as whole words; a search for "local" in the text would accept this
    // volume.
    QTest::newRow("a word that only contains local")
        << "/dev/a on /Volumes/X (apfs, nonlocal)"
        << "/Volumes/X" << std::optional<QStringList>({"apfs", "nonlocal"}) << false;
    // Empty parentheses give a list of one empty string, not an empty list and not none. A line
    // without parentheses gives none.
    QTest::newRow("no options") << "/dev/a on /Volumes/X ()"
                                << "/Volumes/X" << std::optional<QStringList>(QStringList{QString()}) << false;
    QTest::newRow("no parentheses") << "/dev/a on /Volumes/X"
                                    << "/Volumes/X" << none << false;
    QTest::newRow("empty output") << ""
                                  << "/" << none << false;
}

void TestFolderProtection::mountFlags()
{
    QFETCH(QString, output);
    QFETCH(QString, mountPoint);
    QFETCH(std::optional<QStringList>, flags);
    QFETCH(bool, keeps);

    // What was found is handed straight on, so keepsPermissions is also tried with no flags at
    // all, as it would be for an unknown volume.
    const std::optional<QStringList> found = MacPlatform::mountFlags(output, mountPoint);
    QCOMPARE(found, flags);
    QCOMPARE(MacPlatform::keepsPermissions(found), keeps);
}

void TestFolderProtection::macProtection_data()
{
    QTest::addColumn<QByteArray>("dfOutput");
    QTest::addColumn<int>("dfExit");
    QTest::addColumn<QByteArray>("mountOutput");
    QTest::addColumn<int>("mountExit");
    QTest::addColumn<int>("aclExit");     // of chmod -N
    QTest::addColumn<QByteArray>("stat"); // what stat prints; empty: the folder's real owner and mode
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("modeAfter"); // the folder starts with 0777
    QTest::addColumn<Calls>("calls");

    // The order matters: the volume is looked at first, then the access list is removed and the
    // mode set, and at the end id and stat confirm the result.
    const Calls all{{"df", "-P", "$F"},     {"mount"},    {"chmod", "-N", "$F"},
                    {"chmod", "700", "$F"}, {"id", "-u"}, {"stat", "-f", "%u %Lp", "$F"}};
    // For a volume that is refused, the calls end after the two that only read, and the folder
    // keeps its 0777.
    const Calls lookOnly{{"df", "-P", "$F"}, {"mount"}};
    const QByteArray real;

    QTest::newRow("local volume") << macDf << 0 << macMount << 0 << 0 << real << true << 0700 << all;
    QTest::newRow("volume without owners")
        << macDf << 0 << QByteArray("/dev/disk4s1 on /Volumes/Game Disk (msdos, local, nodev, nosuid, noowners)\n") << 0
        << 0 << real << false << 0777 << lookOnly;
    QTest::newRow("network volume") << macDf << 0
                                    << QByteArray("//ann@nas/Games on /Volumes/Game Disk (smbfs, nodev, nosuid)\n") << 0
                                    << 0 << real << false << 0777 << lookOnly;
    // df names "/Volumes/Game Disk", but the one line mount prints is for "/Volumes/Game", so the
    // volume stays unknown and is refused.
    QTest::newRow("no line for the volume") << macDf << 0 << QByteArray("/dev/disk5s1 on /Volumes/Game (apfs, local)\n")
                                            << 0 << 0 << real << false << 0777 << lookOnly;
    // mount is still run although df gave no mount point to look for.
    QTest::newRow("df prints only its header")
        << QByteArray("Filesystem 512-blocks Used Available Capacity Mounted on\n") << 0 << macMount << 0 << 0 << real
        << false << 0777 << lookOnly;
    // df prints a perfect answer here but exits with 1. The exit code counts, so the answer is not
    // used, and the same goes for mount in the next row.
    QTest::newRow("df fails") << macDf << 1 << macMount << 0 << 0 << real << false << 0777 << lookOnly;
    QTest::newRow("mount fails") << macDf << 0 << macMount << 2 << 0 << real << false << 0777 << lookOnly;
    // The steps after it still run, and what they changed stays.
    QTest::newRow("removing the access list fails") << macDf << 0 << macMount << 0 << 1 << real << false << 0700 << all;
    // stat reports another owner, so the verdict is false. The mode on disk is 0700 all the same,
    // because the real chmod ran before.
    QTest::newRow("another owner") << macDf << 0 << macMount << 0 << 0 << QByteArray("4242 700\n") << false << 0700
                                   << all;
    QTest::newRow("other permissions") << macDf << 0 << macMount << 0 << 0 << (ourId() + " 755\n").toUtf8() << false
                                       << 0700 << all;
    // "0700" is the same number as "700", but on macOS this form of the answer is not accepted.
    // The Linux rows are more lenient and take "1700".
    QTest::newRow("permissions in another form")
        << macDf << 0 << macMount << 0 << 0 << (ourId() + " 0700\n").toUtf8() << false << 0700 << all;
    QTest::newRow("white space around stat's answer")
        << macDf << 0 << macMount << 0 << 0 << ("\n  " + ourId() + " 700  \n").toUtf8() << true << 0700 << all;
}

void TestFolderProtection::macProtection()
{
    QFETCH(QByteArray, dfOutput);
    QFETCH(int, dfExit);
    QFETCH(QByteArray, mountOutput);
    QFETCH(int, mountExit);
    QFETCH(int, aclExit);
    QFETCH(QByteArray, stat);
    QFETCH(bool, expected);
    QFETCH(int, modeAfter);
    QFETCH(Calls, calls);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // If the path were ever pasted into a shell command, the semicolon, && and $() would split or
    // run it. Handed over as one argument, it reaches the tools whole.
    const QString folder = scratch.filePath(QStringLiteral("Game; echo hi && $(true)"));
    QVERIFY(QDir().mkpath(folder));
    // Set after creation because the umask narrows what mkpath gives, and the refused rows compare
    // against exactly 0777.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);

    FakeTools fake;
    QVERIFY(fake.isValid());
    // The canned outputs lie next to the scripts, which find them through their own path in $0 and
    // so do not depend on the working folder.
    fake.file(QStringLiteral("df.out"), dfOutput);
    fake.file(QStringLiteral("mount.out"), mountOutput);
    // The stat script answers from this file if it exists and otherwise looks at the real folder,
    // so it is written only for rows that make up an answer.
    if (!stat.isEmpty())
        fake.file(QStringLiteral("stat.out"), stat);
    MacTools tools;
    // Prints first and exits afterwards, so that a failing df still delivers its output.
    tools.df = fake.tool(QStringLiteral("df"), "cat \"$(dirname \"$0\")/df.out\"; exit " + QByteArray::number(dfExit));
    tools.mount = fake.tool(QStringLiteral("mount"),
                            "cat \"$(dirname \"$0\")/mount.out\"; exit " + QByteArray::number(mountExit));
    // Linux's chmod knows no "-N"; the other form is the same on both systems.
    tools.chmod =
        fake.tool(QStringLiteral("chmod"), "if [ \"$1\" = -N ]; then exit " + QByteArray::number(aclExit) +
                                               "; fi\n[ \"$1\" = 700 ] && [ $# -eq 2 ] || exit 64\nexec chmod \"$@\"");
    // The real id answers, so the user id matches what the real stat reports for the folder.
    tools.id = fake.tool(QStringLiteral("id"), "exec id \"$@\"");
    // macOS's "stat -f '%u %Lp'" is Linux's "stat -c '%u %a'".
    tools.stat =
        fake.tool(QStringLiteral("stat"), "if [ -f \"$(dirname \"$0\")/stat.out\" ]; then\n"
                                          "  cat \"$(dirname \"$0\")/stat.out\"; exit 0\nfi\n"
                                          "[ \"$1\" = -f ] && [ \"$2\" = '%u %Lp' ] && [ $# -eq 3 ] || exit 64\n"
                                          "exec stat -c '%u %a' \"$3\"");

    MacPlatform platform(QStringLiteral("unused"), tools);
    const auto outcome = await(platform.protectForCurrentUser(folder));
    // Rows that expect a refusal need an ok outcome too: a failing tool is reported as false, not
    // as an error.
    QVERIFY2(outcome.ok(), outcome.errorText().c_str());
    QCOMPARE(*outcome.value, expected);
    QCOMPARE(modeOf(folder), modeAfter);
    // Compares order and arguments together. An extra call, a skipped one or a path split at a
    // blank would all show here.
    QCOMPARE(fake.calls(), withFolder(calls, folder));
}

// Lines have the form of Linux's mountinfo. The fifth field is the mount point and the sixth its
// options; after them come optional fields, a lone dash, and then the file-system type.
void TestFolderProtection::mountOf_data()
{
    QTest::addColumn<QString>("mountInfo");
    QTest::addColumn<QString>("mountPoint");
    QTest::addColumn<std::optional<LinuxMount>>("mount");

    // In the text itself a blank is \040, a backslash \134 and a tab \011; the doubled backslashes
    // are C++ escaping. Non-ASCII letters stand as they are.
    const QString table = QStringLiteral(
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
        "45 27 0:40 / /media/Game\\040Disk rw,nosuid,nodev,relatime shared:7 master:2 - vfat /dev/sdb1 rw,uid=1000\n"
        "46 27 0:41 / /media/Game rw,relatime - ext4 /dev/sdc1 rw\n"
        "47 27 0:42 / /media/back\\134slash\\011tab rw - xfs /dev/sdd1 rw\n"
        "48 27 0:43 / /home/ann/Spiele\\040ä rw - btrfs /dev/sde1 rw\n"
        "49 27 0:44 /sub /srv/data ro,nosuid - fuse.sshfs ann@nas:/ rw,user_id=1000\n");
    const std::optional<LinuxMount> none;
    // The options come from before the dash, "rw,relatime". Those after it, "rw,discard", belong
    // to the file system and are not returned.
    QTest::newRow("root") << table << "/" << std::optional<LinuxMount>({"/", "ext4", {"rw", "relatime"}});
    // Two optional fields stand before the dash here, one on the root line and none on others, so
    // the type has to be found by the dash and not by its position.
    QTest::newRow("escaped space, optional fields")
        << table << "/media/Game Disk"
        << std::optional<LinuxMount>({"/media/Game Disk", "vfat", {"rw", "nosuid", "nodev", "relatime"}});
    QTest::newRow("a shorter name is another volume")
        << table << "/media/Game" << std::optional<LinuxMount>({"/media/Game", "ext4", {"rw", "relatime"}});
    // "back\134slash\011tab" has to be compared decoded, with a real backslash and a real tab.
    QTest::newRow("escaped backslash and tab")
        << table << "/media/back\\slash\ttab" << std::optional<LinuxMount>({"/media/back\\slash\ttab", "xfs", {"rw"}});
    QTest::newRow("non-ASCII") << table << QStringLiteral("/home/ann/Spiele ä")
                               << std::optional<LinuxMount>({QStringLiteral("/home/ann/Spiele ä"), "btrfs", {"rw"}});
    QTest::newRow("FUSE type") << table << "/srv/data"
                               << std::optional<LinuxMount>({"/srv/data", "fuse.sshfs", {"ro", "nosuid"}});
    // "/media" is a parent of two mount points but not one itself. The lookup wants an exact match
    // and does not climb to the volume that holds the path.
    QTest::newRow("not mounted") << table << "/media" << none;
    // The caller passes the plain path, as df prints it. The escaped spelling names no mount
    // point.
    QTest::newRow("escaped text is not the mount point") << table << "/media/Game\\040Disk" << none;
    // Two lines now have the same mount point. The later one is the volume one really sees there,
    // so ext4 is expected and not vfat.
    QTest::newRow("a later mount hides an earlier one")
        << table + "50 45 0:45 / /media/Game\\040Disk rw - ext4 /dev/sdf1 rw\n"
        << "/media/Game Disk" << std::optional<LinuxMount>({"/media/Game Disk", "ext4", {"rw"}});
    // Without a dash there is no telling where the type stands, and in the next row nothing
    // follows the dash. Both lines are passed over, which leaves no mount.
    QTest::newRow("a line without the separator is skipped") << "45 27 0:40 / /media/x rw ext4 /dev/sdb1 rw\n"
                                                             << "/media/x" << none;
    QTest::newRow("a line that ends at the separator is skipped") << "45 27 0:40 / /media/x rw -"
                                                                  << "/media/x" << none;
    QTest::newRow("empty table") << ""
                                 << "/" << none;
}

void TestFolderProtection::mountOf()
{
    QFETCH(QString, mountInfo);
    QFETCH(QString, mountPoint);
    QFETCH(std::optional<LinuxMount>, mount);
    const std::optional<LinuxMount> found = LinuxPlatform::mountOf(mountInfo, mountPoint);
    // Compared first because QCOMPARE leaves the test on a mismatch, so found has a value whenever
    // the fields below are read.
    QCOMPARE(found.has_value(), mount.has_value());
    if (mount) {
        QCOMPARE(found->mountPoint, mount->mountPoint);
        QCOMPARE(found->type, mount->type);
        QCOMPARE(found->options, mount->options);
    }
}

void TestFolderProtection::keepsOwnersAndPermissions_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("keeps");
    // The types on which a later chmod can be relied on.
    for (const char* type : {"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "tmpfs", "zfs"})
        QTest::newRow(type) << QString::fromLatin1(type) << true;
    // Network, FUSE and FAT-like types are refused, and so is an empty type. The match is exact:
    // "EXT4" and "ext4 " with a blank at the end do not count as ext4. The empty type gets a row
    // title of its own, so that a failure can be told apart.
    for (const char* type : {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk", "fuse", "fuse.sshfs", "nfs", "nfs4",
                             "cifs", "smb3", "9p", "iso9660", "squashfs", "proc", "", "EXT4", "ext4 "})
        QTest::newRow(*type ? type : "(empty)") << QString::fromLatin1(type) << false;
}

void TestFolderProtection::keepsOwnersAndPermissions()
{
    QFETCH(QString, type);
    QFETCH(bool, keeps);
    QCOMPARE(LinuxPlatform::keepsOwnersAndPermissions(type), keeps);
}

// The rows vary the starting mode and the name, and all of them have to end in success with 0700.
void TestFolderProtection::linuxProtectsARealFolder_data()
{
    QTest::addColumn<QString>("name"); // made in a scratch folder, which is also the working folder
    QTest::addColumn<int>("modeBefore");
    QTest::addColumn<bool>("withAcl");
    QTest::addColumn<bool>("relative"); // the folder is given by its name alone

    QTest::newRow("new folder") << "Game" << 0755 << false << false;
    QTest::newRow("open to everyone") << "Game" << 0777 << false << false;
    // Without any permission the folder cannot be entered, but its owner may still change the
    // mode.
    QTest::newRow("closed to its owner") << "Game" << 0000 << false << false;
    // GNU chmod keeps a folder's set-group-ID bit when given a plain numeric mode, so the result
    // may be 02700. That is why the test compares the lower nine bits.
    QTest::newRow("set-group-ID") << "Game" << 02777 << false << false;
    QTest::newRow("access control lists") << "Game" << 0777 << true << false;
    QTest::newRow("spaces and shell characters") << "My Game; echo hi && $(true) 'q' \"d\"" << 0777 << false << false;
    // Given by name alone, this would be read as chmod's option for recursion. A full path starts
    // with a slash and would hide the problem, hence the relative form.
    QTest::newRow("a name that looks like an option") << "-R" << 0777 << false << true;
    // Taken as an option, this would tell chmod to copy the mode of a file named x.
    QTest::newRow("a long option") << "--reference=x" << 0777 << false << true;
}

void TestFolderProtection::linuxProtectsARealFolder()
{
    QFETCH(QString, name);
    QFETCH(int, modeBefore);
    QFETCH(bool, withAcl);
    QFETCH(bool, relative);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString folder = scratch.filePath(name);
    QVERIFY(QDir().mkpath(folder));
    // Sets the exact mode, which mkpath cannot, as the umask takes bits away.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(modeBefore)) == 0);
    if (withAcl) {
        // The negation asks whether there is an answer at all, not whether it is false: a folder
        // without access lists gives an optional holding false, which passes.
        if (QStandardPaths::findExecutable(QStringLiteral("setfacl")).isEmpty() || !hasExtendedAcl(folder))
            QSKIP("setfacl and getfacl are not installed: no access control list can be made or seen");
        // Another user may enter, and files made in the folder would inherit that.
        QVERIFY(
            test::runHelper(QStringLiteral("setfacl"), {QStringLiteral("-m"), QStringLiteral("u:nobody:rwx"), folder})
                .ok);
        // The first call gave the folder itself an entry; -d adds the default entries that new
        // files inherit. Both kinds have to be gone at the end.
        QVERIFY(test::runHelper(QStringLiteral("setfacl"),
                                {QStringLiteral("-d"), QStringLiteral("-m"), QStringLiteral("u:nobody:rwx"), folder})
                    .ok);
        // Makes sure the entries are really there, otherwise finding none at the end would prove
        // nothing.
        QCOMPARE(hasExtendedAcl(folder), std::optional<bool>(true));
    }

    // The working folder belongs to the whole process. It is put back right after the await,
    // before a failing check could leave the test and pass it on to the next one.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(scratch.path()));
    // Built without arguments, so this runs the system's own tools and mount table.
    LinuxPlatform platform;
    const auto outcome = await(platform.protectForCurrentUser(relative ? name : folder));
    QDir::setCurrent(previous);

    QVERIFY2(outcome.ok(), outcome.errorText().c_str());
    QVERIFY(*outcome.value);
    // The path is absolute even in the relative rows, so it still names the folder after the
    // working folder was restored.
    QCOMPARE(modeOf(folder) & 0777, 0700);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
    QCOMPARE(info.st_uid, ::geteuid());
    if (withAcl)
        QCOMPARE(hasExtendedAcl(folder), std::optional<bool>(false));
}

// One file system from the accepted types and one from the refused ones, this time mounted for
// real instead of described in text.
void TestFolderProtection::linuxOnMountedFileSystems_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("expected");
    QTest::newRow("tmpfs") << "tmpfs" << true;
    QTest::newRow("FAT") << "vfat" << false;
}

void TestFolderProtection::linuxOnMountedFileSystems()
{
    QFETCH(QString, type);
    QFETCH(bool, expected);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // A space in the mount point: the mount table escapes it, df does not.
    const QString mountPoint = scratch.filePath(QStringLiteral("Game Disk"));
    QString why;
    // Destroyed before the scratch folder, being declared after it, so the mount object goes while
    // its mount point still exists.
    std::unique_ptr<test::ScratchMount> mount =
        type == QLatin1String("tmpfs")
            ? test::ScratchMount::tmpfs(mountPoint, QStringLiteral("mode=0755"), &why)
            : test::ScratchMount::vfat(scratch.filePath(QStringLiteral("stick.img")), mountPoint, &why);
    // Mounting depends on the machine and the user's rights, so its failure skips the row instead
    // of failing it.
    if (!mount)
        QSKIP(qPrintable(QStringLiteral("this machine cannot mount a %1 file system here: %2").arg(type, why)));

    const QString folder = mountPoint + QStringLiteral("/Quenholt");
    QVERIFY(QDir().mkpath(folder));
    // Read after the folder was made: on FAT the mode comes from the mount and not from mkpath, so
    // no fixed number can be expected.
    const int before = modeOf(folder);
    LinuxPlatform platform;
    const auto outcome = await(platform.protectForCurrentUser(folder));
    QVERIFY2(outcome.ok(), outcome.errorText().c_str());
    QCOMPARE(*outcome.value, expected);
    // Accepted, the folder has to be 0700; refused, it has to be just as it was, since the refusal
    // comes before a change is made.
    QCOMPARE(modeOf(folder) & 0777, expected ? 0700 : before & 0777);
}

void TestFolderProtection::linuxRefusesAFolderOfAnotherOwner()
{
    // Giving a folder away needs root, so other users skip this test.
    if (::geteuid() != 0)
        QSKIP("only root can give a folder to another user");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString folder = scratch.filePath(QStringLiteral("Game"));
    QVERIFY(QDir().mkpath(folder));
    // Root can change the mode of a folder it does not own, so chmod is no obstacle here. The
    // refusal has to come from comparing the folder's owner with the current user. The mode is not
    // checked afterwards, as it may have changed.
    QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);

    LinuxPlatform platform;
    const auto outcome = await(platform.protectForCurrentUser(folder));
    QVERIFY2(outcome.ok(), outcome.errorText().c_str());
    QVERIFY(!*outcome.value);
}

// Covers volumes this machine may not have and tools that fail at one given step. The first group
// of rows makes up the volume, the second uses the real one and breaks a later step.
void TestFolderProtection::linuxWithStandIns_data()
{
    QTest::addColumn<QByteArray>("df"); // what df prints; empty: the real df
    QTest::addColumn<int>("dfExit");
    QTest::addColumn<QByteArray>("mountTable"); // empty: the real one
    QTest::addColumn<QString>("setfacl");       // "real", "missing" or "fails"
    QTest::addColumn<bool>("idFails");
    QTest::addColumn<QByteArray>("stat"); // what stat prints; empty: the real answer
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("modeAfter"); // the folder starts with 0777
    QTest::addColumn<Calls>("calls");

    // df prints the mount point with a plain blank, while the table below has it as \040, so the
    // two meet only after decoding.
    const QByteArray stickDf = "Filesystem     1024-blocks  Used Available Capacity Mounted on\n"
                               "/dev/sdz1          7812500 12500   7800000       1% /media/Game Stick\n";
    // The %1 is the place of the file-system type, filled in for each row. The root line is there
    // so that a lookup falling back to "/" would wrongly find ext4.
    const QByteArray table = "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                             "45 27 8:1 / /media/Game\\040Stick rw,nosuid,nodev shared:7 - %1 /dev/sdz1 rw\n";
    // Works on a copy of the template, so the placeholder is still there for the next call.
    const auto tableOf = [&](const char* type) { return QByteArray(table).replace("%1", type); };
    // There is no mount call as on macOS: the mount table is a file the platform reads itself, so
    // a missing table does not show in the calls.
    const Calls all{{"df", "-P", "$F"},
                    {"setfacl", "-b", "$F"},
                    {"chmod", "700", "$F"},
                    {"id", "-u"},
                    {"stat", "-c", "%u %a", "$F"}};
    // Without setfacl its step is left out and the others stay in their order.
    const Calls withoutAcl{{"df", "-P", "$F"}, {"chmod", "700", "$F"}, {"id", "-u"}, {"stat", "-c", "%u %a", "$F"}};
    // One call is enough to refuse a volume, and the access list and the mode are not touched.
    const Calls lookOnly{{"df", "-P", "$F"}};
    const QByteArray real;

    // df claims the stick, but the folder really lies in the scratch folder, so the later steps
    // change a real folder and can be checked.
    for (const char* type : {"ext4", "xfs", "btrfs", "tmpfs"})
        QTest::addRow("%s stick", type) << stickDf << 0 << tableOf(type) << "real" << false << real << true << 0700
                                        << all;
    // The same df answer and the same table with another type: the type alone turns success into a
    // refusal.
    for (const char* type : {"vfat", "exfat", "ntfs3", "fuseblk", "fuse.sshfs", "nfs4", "cifs", "9p"})
        QTest::addRow("%s stick", type) << stickDf << 0 << tableOf(type) << "real" << false << real << false << 0777
                                        << lookOnly;
    // Both lines are for the same mount point. Taking the first would find ext4 and accept; the
    // later vfat line is the one that counts.
    QTest::newRow("a FAT stick mounted over an ext4 one")
        << stickDf << 0 << tableOf("ext4") + "50 45 8:2 / /media/Game\\040Stick rw - vfat /dev/sdy1 rw\n"
        << "real" << false << real << false << 0777 << lookOnly;
    // Just the root line is left. The stick must not be judged by the volume its mount point lies
    // on.
    QTest::newRow("volume missing from the mount table")
        << stickDf << 0 << QByteArray("27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n") << "real" << false << real
        << false << 0777 << lookOnly;
    // This mark makes the test point the platform at a file that does not exist. A table that
    // cannot be read is a refusal.
    QTest::newRow("no mount table") << stickDf << 0 << QByteArray("<none>") << "real" << false << real << false << 0777
                                    << lookOnly;
    // The output is right and the exit code is not, so the answer may not be used although it
    // would lead to ext4.
    QTest::newRow("df fails") << stickDf << 1 << tableOf("ext4") << "real" << false << real << false << 0777
                              << lookOnly;
    QTest::newRow("df prints only its header")
        << QByteArray("Filesystem     1024-blocks  Used Available Capacity Mounted on\n") << 0 << tableOf("ext4")
        << "real" << false << real << false << 0777 << lookOnly;

    // A missing setfacl is no failure. This row and those below ask the real df and mount table,
    // so the scratch folder has to lie on a file system of an accepted type.
    QTest::newRow("no setfacl on this system")
        << real << 0 << real << "missing" << false << real << true << 0700 << withoutAcl;
    // The steps after it still run, and what they changed stays.
    QTest::newRow("setfacl fails") << real << 0 << real << "fails" << false << real << false << 0700 << all;
    // Without the user's id there is nothing to compare the owner with. stat is still called, and
    // chmod has already done its work.
    QTest::newRow("id fails") << real << 0 << real << "real" << true << real << false << 0700 << all;
    QTest::newRow("another owner") << real << 0 << real << "real" << false << QByteArray("4242 700\n") << false << 0700
                                   << all;
    // chmod really set 0700, but stat is made to report 750, and the report decides.
    QTest::newRow("other permissions") << real << 0 << real << "real" << false << (ourId() + " 750\n").toUtf8() << false
                                       << 0700 << all;
    // The 1 in front is the sticky bit, which is left out of the comparison; the remaining 700 is
    // what is asked for.
    QTest::newRow("a sticky bit does not matter")
        << real << 0 << real << "real" << false << (ourId() + " 1700\n").toUtf8() << true << 0700 << all;
    // The mode has to be a number. The next row has a right number but three fields where two are
    // expected; both are refused.
    QTest::newRow("a mode that is not a number")
        << real << 0 << real << "real" << false << (ourId() + " rwx\n").toUtf8() << false << 0700 << all;
    QTest::newRow("an extra field") << real << 0 << real << "real" << false << (ourId() + " 700 x\n").toUtf8() << false
                                    << 0700 << all;
}

void TestFolderProtection::linuxWithStandIns()
{
    QFETCH(QByteArray, df);
    QFETCH(int, dfExit);
    QFETCH(QByteArray, mountTable);
    QFETCH(QString, setfacl);
    QFETCH(bool, idFails);
    QFETCH(QByteArray, stat);
    QFETCH(bool, expected);
    QFETCH(int, modeAfter);
    QFETCH(Calls, calls);

    // Looks at the path the platform would use by default. Rows in which setfacl is missing or
    // fails do not need the real one and run everywhere.
    if (setfacl == QLatin1String("real") && !QFileInfo::exists(LinuxTools().setfacl))
        QSKIP("setfacl is not installed");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString folder = scratch.filePath(QStringLiteral("Game"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);

    FakeTools fake;
    QVERIFY(fake.isValid());
    LinuxTools tools;
    // The script passes its arguments on to the real df, so the call is recorded and the answer is
    // real. The row's exit code has no effect in this case.
    if (df.isEmpty()) {
        tools.df = fake.tool(QStringLiteral("df"), "exec df \"$@\"");
    } else {
        fake.file(QStringLiteral("df.out"), df);
        tools.df =
            fake.tool(QStringLiteral("df"), "cat \"$(dirname \"$0\")/df.out\"; exit " + QByteArray::number(dfExit));
    }
    // Three cases: the mark gives a path to no file, a text gives a file with that text, and an
    // empty value keeps the system's own table.
    if (mountTable == "<none>")
        tools.mountTable = fake.missing();
    else if (!mountTable.isEmpty())
        tools.mountTable = fake.file(QStringLiteral("mountinfo"), mountTable);
    // "missing" points to no file, so the platform can leave the step out; "fails" is a script
    // that starts and exits with 1, which counts as a failed step.
    if (setfacl == QLatin1String("missing"))
        tools.setfacl = fake.missing();
    else
        tools.setfacl = fake.tool(QStringLiteral("setfacl"),
                                  setfacl == QLatin1String("fails") ? QByteArray("exit 1") : "exec setfacl \"$@\"");
    tools.chmod = fake.tool(QStringLiteral("chmod"), "exec chmod \"$@\"");
    tools.id = fake.tool(QStringLiteral("id"), idFails ? QByteArray("exit 1") : "exec id \"$@\"");
    if (!stat.isEmpty())
        fake.file(QStringLiteral("stat.out"), stat);
    // As in the macOS test, the presence of stat.out decides between the made-up answer and the
    // real one. The arguments need no translation here.
    tools.stat = fake.tool(QStringLiteral("stat"), "if [ -f \"$(dirname \"$0\")/stat.out\" ]; then\n"
                                                   "  cat \"$(dirname \"$0\")/stat.out\"; exit 0\nfi\n"
                                                   "exec stat \"$@\"");

    LinuxPlatform platform(QStringLiteral("unused"), tools);
    const auto outcome = await(platform.protectForCurrentUser(folder));
    QVERIFY2(outcome.ok(), outcome.errorText().c_str());
    QCOMPARE(*outcome.value, expected);
    QCOMPARE(modeOf(folder), modeAfter);
    // The record also proves what was left out: for a refused volume it ends after df.
    QCOMPARE(fake.calls(), withFolder(calls, folder));
}

// Two systems, four tools and three ways to be broken give 24 rows. mount is added by hand because
// the Linux platform does not run it.
void TestFolderProtection::toolThatCannotStart_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("tool"); // which tool is replaced by something that cannot be started
    QTest::addColumn<QString>("how");  // "missing", "not executable" or "no name"

    for (const char* platform : {"mac", "linux"}) {
        for (const char* tool : {"df", "chmod", "id", "stat"}) {
            for (const char* how : {"missing", "not executable", "no name"})
                QTest::addRow("%s, %s, %s", platform, tool, how) << platform << tool << how;
        }
    }
    QTest::newRow("mac, mount, missing") << "mac"
                                         << "mount"
                                         << "missing";
    QTest::newRow("mac, mount, no name") << "mac"
                                         << "mount"
                                         << "no name";
}

void TestFolderProtection::toolThatCannotStart()
{
    QFETCH(QString, platform);
    QFETCH(QString, tool);
    QFETCH(QString, how);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString folder = scratch.filePath(QStringLiteral("Game"));
    QVERIFY(QDir().mkpath(folder));
    // Starts at 0777, so the mode at the end tells whether chmod was reached.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);

    // Stays empty for "no name", so the platform is asked to start a program with an empty path.
    QString broken;
    if (how == QLatin1String("missing")) {
        broken = scratch.filePath(QStringLiteral("no-such-tool"));
    } else if (how == QLatin1String("not executable")) {
        // The content is a valid script that would succeed. With no execute bit set, not even root
        // can start it, so the permissions alone make it fail.
        broken = scratch.filePath(QStringLiteral("not-executable"));
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexit 0\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }

    // The other tools work: macOS's are stood in for by the same stand-ins as above.
    FakeTools fake;
    QVERIFY(fake.isValid());
    std::unique_ptr<LauncherPlatform> subject;
    if (platform == QLatin1String("mac")) {
        // These texts describe a volume that is accepted, so a refusal can only come from the
        // broken tool.
        fake.file(QStringLiteral("df.out"), macDf);
        fake.file(QStringLiteral("mount.out"), macMount);
        MacTools tools;
        tools.df = fake.tool(QStringLiteral("df"), "cat \"$(dirname \"$0\")/df.out\"");
        tools.mount = fake.tool(QStringLiteral("mount"), "cat \"$(dirname \"$0\")/mount.out\"");
        // Answers -N with success, as Linux's chmod does not know it, and hands the other form to
        // the real tool.
        tools.chmod = fake.tool(QStringLiteral("chmod"), "[ \"$1\" = -N ] && exit 0\nexec chmod \"$@\"");
        tools.id = fake.tool(QStringLiteral("id"), "exec id \"$@\"");
        // The macOS call has -f, the format and then the folder, so the folder is the third
        // argument.
        tools.stat = fake.tool(QStringLiteral("stat"), "exec stat -c '%u %a' \"$3\"");
        // Points at the member to be replaced, with stat as the last case for a name not listed.
        // The member is overwritten before the platform is built from the tools.
        QString* slot = tool == QLatin1String("df")      ? &tools.df
                        : tool == QLatin1String("mount") ? &tools.mount
                        : tool == QLatin1String("chmod") ? &tools.chmod
                        : tool == QLatin1String("id")    ? &tools.id
                                                         : &tools.stat;
        *slot = broken;
        subject = std::make_unique<MacPlatform>(QStringLiteral("unused"), tools);
    } else {
        // The defaults are the system's real tools, so a single one is broken and the rest work on
        // the real folder. There is no case for mount, which this platform does not start.
        LinuxTools tools;
        QString* slot = tool == QLatin1String("df")      ? &tools.df
                        : tool == QLatin1String("chmod") ? &tools.chmod
                        : tool == QLatin1String("id")    ? &tools.id
                                                         : &tools.stat;
        *slot = broken;
        subject = std::make_unique<LinuxPlatform>(QStringLiteral("unused"), tools);
    }

    const auto outcome = await(subject->protectForCurrentUser(folder));
    // A tool that cannot be started has to come back as an ordinary refusal, so the outcome itself
    // is ok.
    QVERIFY2(outcome.ok(), outcome.errorText().c_str());
    QVERIFY(!*outcome.value);
    // Without df or mount nothing is known about the volume, so nothing is changed; without chmod the
    // permissions stay as they were; after chmod they stay 700.
    const bool unchanged =
        tool == QLatin1String("df") || tool == QLatin1String("mount") || tool == QLatin1String("chmod");
    // id and stat come after chmod in both systems' sequences, so with one of those broken the
    // folder is already at 0700.
    QCOMPARE(modeOf(folder), unchanged ? 0777 : 0700);
}

// A QCoreApplication is enough, as no window is opened. The .moc below holds the code generated
// for the test class, which is defined in this source file.
QTEST_GUILESS_MAIN(TestFolderProtection)
#include "test_platform_protection.moc"
