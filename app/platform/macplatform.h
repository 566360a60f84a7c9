#pragma once

#include "platform/launcherplatform.h"

namespace quenholt {

// macOS: the data folder under ~/Library/Application Support, folders and links handed to
// /usr/bin/open. Pure path logic apart from the opener, so it is built and tested everywhere.
class MacPlatform final : public LauncherPlatform {
public:
    // `opener` is the program that opens folders and links (a test puts a recording script here).
    explicit MacPlatform(QString opener = QStringLiteral("/usr/bin/open"));

    // $HOME/Library/Application Support/Quenholt
    QString home() const override;
    QString launcherFolder() const override;
    QCoro::Task<void> openFolder(QString folder) override;
    QCoro::Task<void> openLink(QUrl address) override;

private:
    QString m_opener;
};

} // namespace quenholt
