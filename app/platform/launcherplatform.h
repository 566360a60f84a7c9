#pragma once

#include <QString>
#include <QUrl>

#include <QCoroTask>

namespace quenholt {

// The system this launcher is built for, as the service names it in its release roots and
// manifests. The one place that says which system's releases the launcher reads.
#if defined(Q_OS_MACOS)
inline constexpr const char* systemName = "macos";
#else
inline constexpr const char* systemName = "linux";
#endif

// The game's release root under the service address: systemName followed by "/".
QString gameReleaseRoot();
// The launcher's own release root: "launcher/", systemName, "/".
QString launcherReleaseRoot();

// The launcher's small interface to the operating system: its folders, and handing a folder or a
// web link to the system to open.
class LauncherPlatform {
public:
    virtual ~LauncherPlatform() = default;

    // The platform of the running system, made at first use.
    static LauncherPlatform& current();

    // The launcher's data folder (not created here).
    virtual QString home() const = 0;
    // The installed launcher itself: its bundle folder, or the folder of its executable.
    virtual QString launcherFolder() const = 0;
    // "launcher.json" in home(); reserved, never read.
    QString configFile() const;

    // Shows the folder in the system's file browser. Completes once the opener has started; a
    // failure to start it fails with ToolStartError.
    virtual QCoro::Task<void> openFolder(QString folder) = 0;
    // Opens an https address with the system's default handler; any other scheme is ignored.
    virtual QCoro::Task<void> openLink(QUrl address) = 0;
    // Makes the folder private to the current user: owner-only permissions (700) and no access control
    // list, on a volume that keeps owners and permissions only. True when the folder is now owned by
    // the current user with exactly those permissions; every failure (a tool that cannot be started
    // or fails, another kind of volume, a check that does not pass) is false. Nothing is changed on a
    // volume that does not keep permissions; a false answer does not undo what was changed.
    virtual QCoro::Task<bool> protectForCurrentUser(QString folder) = 0;

    // The launcher's own folder for the path of its executable: the bundle when the executable lies
    // in "<name>.app/Contents/MacOS/", else the folder holding the executable.
    static QString appFolderOf(const QString& executablePath);

protected:
    // The running executable's path with every symbolic link resolved.
    static QString executablePath();
    // `relative` joined to HOME, or to the system's temporary folder when HOME is not set.
    static QString underHome(const QString& relative);
    // Starts `program` detached with the single argument `argument`, without a shell. Fails with
    // ToolStartError when it cannot be started.
    static void startDetached(const QString& program, const QString& argument);
    // Hands an https address to `opener`; any other scheme is ignored.
    static void openLinkWith(const QString& opener, const QUrl& address);
};

} // namespace quenholt
