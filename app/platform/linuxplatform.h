#pragma once

#include "platform/launcherplatform.h"

namespace quenholt {

// Linux: the data folder under ~/.local/share, folders and links handed to xdg-open.
class LinuxPlatform final : public LauncherPlatform {
public:
    // `opener` is the program that opens folders and links (a test puts a recording script here).
    explicit LinuxPlatform(QString opener = QStringLiteral("xdg-open"));

    // $HOME/.local/share/Quenholt
    QString home() const override;
    QString launcherFolder() const override;
    QCoro::Task<void> openFolder(QString folder) override;
    QCoro::Task<void> openLink(QUrl address) override;

private:
    QString m_opener;
};

} // namespace quenholt
