#include "platform/launcherplatform.h"

#include "common/failure.h"
#include "platform/linuxplatform.h"
#include "platform/macplatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace quenholt {

namespace {

// POSIX path pieces, taken from the text alone (nothing is looked up on disk).

// Drops trailing slashes, but keeps a path made only of slashes as "/".
QString withoutTrailingSlashes(const QString& path)
{
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == QLatin1Char('/'))
        --end;
    return path.left(end);
}

QString parentOf(const QString& path)
{
    QString trimmed = withoutTrailingSlashes(path); // not const: returned by moving
    if (trimmed == QLatin1String("/"))
        return trimmed;
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    const QString parent = withoutTrailingSlashes(trimmed.left(slash));
    return parent.isEmpty() ? QStringLiteral("/") : parent;
}

QString baseNameOf(const QString& path)
{
    QString trimmed = withoutTrailingSlashes(path); // not const: returned by moving
    if (trimmed == QLatin1String("/"))
        return trimmed;
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// From the last "." on, dot included; a name whose only "." is its first character (".app") has none.
QString extensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    return name.mid(dot);
}

QString joined(const QString& folder, const QString& relative)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + relative;
    return folder + QLatin1Char('/') + relative;
}

} // namespace

QString gameReleaseRoot()
{
    return QLatin1String(systemName) + QLatin1Char('/');
}

QString launcherReleaseRoot()
{
    return QLatin1String("launcher/") + QLatin1String(systemName) + QLatin1Char('/');
}

LauncherPlatform& LauncherPlatform::current()
{
#if defined(Q_OS_MACOS)
    static MacPlatform platform;
#else
    static LinuxPlatform platform;
#endif
    return platform;
}

QString LauncherPlatform::configFile() const
{
    return joined(home(), QStringLiteral("launcher.json"));
}

QString LauncherPlatform::appFolderOf(const QString& executablePath)
{
    // Not const: one of them is returned by moving.
    QString macos = parentOf(executablePath);
    const QString contents = parentOf(macos);
    QString app = parentOf(contents);
    if (baseNameOf(macos) == QLatin1String("MacOS") && baseNameOf(contents) == QLatin1String("Contents") &&
        extensionOf(baseNameOf(app)) == QLatin1String(".app"))
        return app;
    return macos;
}

QString LauncherPlatform::executablePath()
{
    const QString path = QCoreApplication::applicationFilePath();
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // The canonical path is empty only when the file has gone since it was started.
    return resolved.isEmpty() ? path : resolved;
}

QString LauncherPlatform::underHome(const QString& relative)
{
    // An empty HOME counts as unset: it would make the data folder relative to the working folder.
    QString base = qEnvironmentVariable("HOME");
    if (base.isEmpty())
        base = QDir::tempPath();
    if (base.isEmpty()) // TMPDIR names a folder that does not exist
        base = QStringLiteral("/tmp");
    return joined(base, relative);
}

void LauncherPlatform::startDetached(const QString& program, const QString& argument)
{
    // A path that starts with "-" would be read as an option by the opener; "./" keeps it a path.
    const QString safeArgument = argument.startsWith(QLatin1Char('-')) ? QLatin1String("./") + argument : argument;
    if (!QProcess::startDetached(program, {safeArgument}))
        throw ToolStartError("could not start " + program.toStdString());
}

void LauncherPlatform::openLinkWith(const QString& opener, const QUrl& address)
{
    // Only web pages: a file, mail or unencrypted address is never handed to the system.
    if (address.scheme() == QLatin1String("https"))
        startDetached(opener, address.toString(QUrl::FullyEncoded));
}

} // namespace quenholt
