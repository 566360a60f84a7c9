#pragma once

#include "platform/launcherplatform.h"

#include <QStringList>

#include <optional>

namespace quenholt {

// The system tools and the mount table that folder protection uses on Linux (a test puts stand-ins
// here). A missing `setfacl` is skipped: without it the system has no tool to set access control
// lists either.
struct LinuxTools {
    QString df = QStringLiteral("/bin/df");
    QString chmod = QStringLiteral("/bin/chmod");
    QString setfacl = QStringLiteral("/bin/setfacl");
    QString id = QStringLiteral("/usr/bin/id");
    QString stat = QStringLiteral("/usr/bin/stat");
    QString mountTable = QStringLiteral("/proc/self/mountinfo");
};

// One volume of the Linux mount table.
struct LinuxMount {
    QString mountPoint;
    QString type;        // the file-system type: "ext4", "vfat", "fuse.sshfs", ...
    QStringList options; // the mount's own options: "rw", "nosuid", ...

    bool operator==(const LinuxMount&) const = default;
};

// Linux: the data folder under ~/.local/share, folders and links handed to xdg-open, folder
// protection by df, the mount table, setfacl, chmod, id and stat.
class LinuxPlatform final : public LauncherPlatform {
public:
    // `opener` is the program that opens folders and links (a test puts a recording script here).
    explicit LinuxPlatform(QString opener = QStringLiteral("xdg-open"), LinuxTools tools = {});

    // $HOME/.local/share/Quenholt
    QString home() const override;
    QString launcherFolder() const override;
    QCoro::Task<void> openFolder(QString folder) override;
    QCoro::Task<void> openLink(QUrl address) override;
    // The volume from "df -P" and the mount table; then "setfacl -b" (when installed), "chmod 700",
    // and "stat -c '%u %a'" compared with "id -u".
    QCoro::Task<bool> protectForCurrentUser(QString folder) override;

    // The volume mounted at `mountPoint` in the text of /proc/self/mountinfo (mount points there
    // escape space, tab, line feed and backslash as "\ooo"). The last line for it counts: a later
    // mount hides an earlier one at the same place. None when no line is for it.
    static std::optional<LinuxMount> mountOf(const QString& mountInfo, const QString& mountPoint);
    // Whether a file system of this type keeps owners and permissions: local POSIX file systems do;
    // FAT, exFAT, NTFS, network and FUSE file systems, and every type not known here, do not.
    static bool keepsOwnersAndPermissions(const QString& type);

private:
    QString m_opener;
    LinuxTools m_tools;
};

} // namespace quenholt
