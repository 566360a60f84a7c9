/*
 * Carries out the launcher's platform work on macOS by starting system tools. The largest job
 * makes a folder private to the current user. It first takes the folder's mount point from df,
 * looks that up in mount's listing and reads from the option words whether permissions count on
 * the volume. Only then is the folder changed, and its owner and mode are read back to confirm the
 * result. The parsing helpers pass std::nullopt along, so an unreadable answer ends as false.
 */
#include "platform/macplatform.h"

#include "platform/systemtool.h"

#include <QRegularExpression>

namespace quenholt {

namespace {

// A tool that could not be started has no value and counts as failed, as does one ended by a
// signal (-1).
bool exitedWithZero(const std::optional<ToolOutput>& run)
{
    return run && run->exitCode == 0;
}

} // namespace

MacPlatform::MacPlatform(QString opener, MacTools tools)
    : m_opener(std::move(opener))
    , m_tools(std::move(tools))
{
}

QString MacPlatform::home() const
{
    return underHome(QStringLiteral("Library/Application Support/Quenholt"));
}

QString MacPlatform::launcherFolder() const
{
    return appFolderOf(executablePath());
}

QCoro::Task<void> MacPlatform::openFolder(QString folder)
{
    startDetached(m_opener, folder);
    co_return;
}

QCoro::Task<void> MacPlatform::openLink(QUrl address)
{
    openLinkWith(m_opener, address);
    co_return;
}

QCoro::Task<bool> MacPlatform::protectForCurrentUser(QString folder)
{
    const QString path = toolPathArgument(folder);
    // Argument lists are made before each co_await: g++ 12 mishandles braced temporaries inside one.
    const QStringList dfArguments{QStringLiteral("-P"), path};
    const QStringList mountArguments;
    // On macOS, chmod -N removes the access control list, whose entries could still let others in
    // under mode 700.
    const QStringList noAclArguments{QStringLiteral("-N"), path};
    const QStringList ownerOnlyArguments{QStringLiteral("700"), path};
    const QStringList idArguments{QStringLiteral("-u")};
    // Prints the numeric owner and the permission bits in octal, for example "501 700".
    const QStringList statArguments{QStringLiteral("-f"), QStringLiteral("%u %Lp"), path};

    // Both always run, in this order.
    const std::optional<ToolOutput> df = co_await runTool(m_tools.df, dfArguments);
    const std::optional<ToolOutput> mounts = co_await runTool(m_tools.mount, mountArguments);

    const std::optional<QString> mountPoint = exitedWithZero(df) ? mountPointFromDf(df->output) : std::nullopt;
    // On any other volume nothing is changed.
    if (!exitedWithZero(mounts) || !mountPoint || !keepsPermissions(mountFlags(mounts->output, *mountPoint)))
        co_return false;

    // Each runs whatever the one before it gave.
    const std::optional<ToolOutput> noAcl = co_await runTool(m_tools.chmod, noAclArguments);
    const std::optional<ToolOutput> ownerOnly = co_await runTool(m_tools.chmod, ownerOnlyArguments);
    const std::optional<ToolOutput> user = co_await runTool(m_tools.id, idArguments);
    const std::optional<ToolOutput> owner = co_await runTool(m_tools.stat, statArguments);

    if (!exitedWithZero(noAcl) || !exitedWithZero(ownerOnly) || !exitedWithZero(user) || !exitedWithZero(owner))
        co_return false;
    // For id's "501" only "501 700" passes. Trimming takes off the line end that each tool prints.
    co_return owner->output.trimmed() == user->output.trimmed() + QStringLiteral(" 700");
}

std::optional<QString> MacPlatform::mountPointFromDf(const QString& output)
{
    // From "... 45% /Volumes/My Disk" this captures "/Volumes/My Disk": the capture runs to the
    // line's end, so spaces in the name survive.
    static const QRegularExpression dataLine(QStringLiteral("\\s\\d+%\\s+(.+)$"));
    const QStringList lines = output.trimmed().split(QLatin1Char('\n'));
    if (lines.size() < 2)
        return std::nullopt;
    const QRegularExpressionMatch match = dataLine.match(lines.last());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

std::optional<QStringList> MacPlatform::mountFlags(const QString& output, const QString& mountPoint)
{
    // The last parentheses hold the options, so "/dev/disk4 on /Volumes/Disk (1) (hfs, local)"
    // gives the mount point "/Volumes/Disk (1)" and the words "hfs" and "local".
    static const QRegularExpression mountLine(QStringLiteral(" on (.+) \\(([^()]*)\\)$"));
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = mountLine.match(line.trimmed());
        if (!match.hasMatch() || match.captured(1) != mountPoint)
            continue;
        QStringList flags = match.captured(2).split(QLatin1Char(','));
        for (QString& flag : flags)
            flag = flag.trimmed();
        return flags;
    }
    return std::nullopt;
}

bool MacPlatform::keepsPermissions(const std::optional<QStringList>& flags)
{
    return flags && flags->contains(QLatin1String("local")) && !flags->contains(QLatin1String("noowners"));
}

} // namespace quenholt
