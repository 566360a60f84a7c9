#pragma once

#include "platform/launcherplatform.h"

#include <QStringList>

#include <optional>

namespace quenholt {

// The system tools that folder protection runs on macOS (a test puts stand-ins here).
struct MacTools {
    QString df = QStringLiteral("/bin/df");
    QString mount = QStringLiteral("/sbin/mount");
    QString chmod = QStringLiteral("/bin/chmod");
    QString id = QStringLiteral("/usr/bin/id");
    QString stat = QStringLiteral("/usr/bin/stat");
};

// macOS: the data folder under ~/Library/Application Support, folders and links handed to
// /usr/bin/open, folder protection by the system's df, mount, chmod, id and stat. Pure logic apart
// from those programs, so it is built and tested everywhere.
class MacPlatform final : public LauncherPlatform {
public:
    // `opener` is the program that opens folders and links (a test puts a recording script here).
    explicit MacPlatform(QString opener = QStringLiteral("/usr/bin/open"), MacTools tools = {});

    // $HOME/Library/Application Support/Quenholt
    QString home() const override;
    QString launcherFolder() const override;
    QCoro::Task<void> openFolder(QString folder) override;
    QCoro::Task<void> openLink(QUrl address) override;
    QCoro::Task<bool> protectForCurrentUser(QString folder) override;

    // The mount point in the output of "df -P": the last line's text after its capacity percentage
    // and the spaces that follow it. None without a data line under the header, or when it does not
    // match.
    static std::optional<QString> mountPointFromDf(const QString& output);
    // The option words of `mountPoint` in the output of "mount" (a line "<device> on <mount point>
    // (<options>)"), in their order; the first line for exactly that mount point counts. None when no
    // line is for it.
    static std::optional<QStringList> mountFlags(const QString& output, const QString& mountPoint);
    // Whether a volume with these options keeps owners and permissions: "local" and not "noowners".
    static bool keepsPermissions(const std::optional<QStringList>& flags);

private:
    QString m_opener;
    MacTools m_tools;
};

} // namespace quenholt
