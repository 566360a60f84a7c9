#include "platform/linuxplatform.h"

#include "platform/macplatform.h"
#include "platform/systemtool.h"

#include <QFile>
#include <QFileInfo>

namespace quenholt {

namespace {

bool exitedWithZero(const std::optional<ToolOutput>& run)
{
    return run && run->exitCode == 0;
}

// Undoes the mount table's "\ooo" escapes (octal byte values).
QByteArray unescaped(const QByteArray& field)
{
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    QByteArray result;
    result.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            result.append(char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
        } else {
            result.append(field[i]);
        }
    }
    return result;
}

// The mount table as text, or nothing when it cannot be read.
std::optional<QString> readMountTable(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    // /proc files report no size: read to the end.
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

// "<owner> <mode>" from "stat -c '%u %a'" is the user "id -u" printed, with the permission bits 700.
// Like macOS's "%Lp", only the permission bits count: chmod keeps a folder's set-group-ID bit,
// which gives nobody any access.
bool isOwnerOnly(const QString& statOutput, const QString& idOutput)
{
    const QStringList fields = statOutput.trimmed().split(QLatin1Char(' '));
    if (fields.size() != 2)
        return false;
    bool isNumber = false;
    const uint mode = fields[1].toUInt(&isNumber, 8);
    return isNumber && fields[0] == idOutput.trimmed() && (mode & 0777) == 0700;
}

} // namespace

LinuxPlatform::LinuxPlatform(QString opener, LinuxTools tools)
    : m_opener(std::move(opener))
    , m_tools(std::move(tools))
{
}

QString LinuxPlatform::home() const
{
    return underHome(QStringLiteral(".local/share/Quenholt"));
}

QString LinuxPlatform::launcherFolder() const
{
    return appFolderOf(executablePath());
}

QCoro::Task<void> LinuxPlatform::openFolder(QString folder)
{
    startDetached(m_opener, folder);
    co_return;
}

QCoro::Task<void> LinuxPlatform::openLink(QUrl address)
{
    openLinkWith(m_opener, address);
    co_return;
}

QCoro::Task<bool> LinuxPlatform::protectForCurrentUser(QString folder)
{
    const QString path = toolPathArgument(folder);
    // Argument lists are made before each co_await: g++ 12 mishandles braced temporaries inside one.
    const QStringList dfArguments{QStringLiteral("-P"), path};
    const QStringList noAclArguments{QStringLiteral("-b"), path};
    const QStringList ownerOnlyArguments{QStringLiteral("700"), path};
    const QStringList idArguments{QStringLiteral("-u")};
    const QStringList statArguments{QStringLiteral("-c"), QStringLiteral("%u %a"), path};

    // "df -P" prints the same lines on Linux as on macOS.
    const std::optional<ToolOutput> df = co_await runTool(m_tools.df, dfArguments);
    const std::optional<QString> mountPoint =
        exitedWithZero(df) ? MacPlatform::mountPointFromDf(df->output) : std::nullopt;
    if (!mountPoint)
        co_return false;
    const std::optional<QString> mountTable = readMountTable(m_tools.mountTable);
    const std::optional<LinuxMount> mount = mountTable ? mountOf(*mountTable, *mountPoint) : std::nullopt;
    // On any other volume nothing is changed.
    if (!mount || !keepsOwnersAndPermissions(mount->type))
        co_return false;

    // The access control list goes first: removing it sets the group bits from its group entry, which
    // the chmod after it then clears. Each step runs whatever the one before it gave.
    bool aclRemoved = true;
    if (QFileInfo::exists(m_tools.setfacl)) {
        const std::optional<ToolOutput> noAcl = co_await runTool(m_tools.setfacl, noAclArguments);
        aclRemoved = exitedWithZero(noAcl);
    }
    const std::optional<ToolOutput> ownerOnly = co_await runTool(m_tools.chmod, ownerOnlyArguments);
    const std::optional<ToolOutput> user = co_await runTool(m_tools.id, idArguments);
    const std::optional<ToolOutput> owner = co_await runTool(m_tools.stat, statArguments);

    if (!aclRemoved || !exitedWithZero(ownerOnly) || !exitedWithZero(user) || !exitedWithZero(owner))
        co_return false;
    co_return isOwnerOnly(owner->output, user->output);
}

std::optional<LinuxMount> LinuxPlatform::mountOf(const QString& mountInfo, const QString& mountPoint)
{
    // "<id> <parent> <major:minor> <root> <mount point> <options> [<optional fields>...] - <type>
    // <source> <super options>"
    std::optional<LinuxMount> found;
    const QStringList lines = mountInfo.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char(' '));
        const qsizetype separator = fields.indexOf(QStringLiteral("-"), 6);
        if (fields.size() < 6 || separator < 0 || separator + 1 >= fields.size())
            continue;
        const QString point = QString::fromUtf8(unescaped(fields[4].toUtf8()));
        if (point != mountPoint)
            continue;
        found = LinuxMount{point, fields[separator + 1], fields[5].split(QLatin1Char(','))};
    }
    return found;
}

bool LinuxPlatform::keepsOwnersAndPermissions(const QString& type)
{
    // An allow-list: a file system not named here is refused rather than trusted.
    static const QStringList keeping{
        QStringLiteral("ext2"),    QStringLiteral("ext3"),     QStringLiteral("ext4"),     QStringLiteral("xfs"),
        QStringLiteral("btrfs"),   QStringLiteral("f2fs"),     QStringLiteral("tmpfs"),    QStringLiteral("zfs"),
        QStringLiteral("jfs"),     QStringLiteral("reiserfs"), QStringLiteral("bcachefs"), QStringLiteral("nilfs2"),
        QStringLiteral("overlay"), QStringLiteral("ramfs"),
    };
    return keeping.contains(type);
}

} // namespace quenholt
