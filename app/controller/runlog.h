#pragma once

// The lines a run of the launcher starts its log with, so that a log a player sends says what ran
// where: the launcher's version, the system and the Qt library, then the service it talks to and the
// settings it runs with. None of them carries anything of the player's account.

#include <QString>
#include <QUrl>

namespace quenholt {

// "launcher 1.4.0 on Debian GNU/Linux 12 (bookworm) (version 12, kernel linux 6.1.0-18-amd64, x86_64),
// Qt 6.4.2 (built with 6.4.2)"
QString launcherLogLine(const QString& version);

// "service http://127.0.0.1:8080/, game folder /home/…/Game (the default), 6 parallel downloads"
QString serviceLogLine(const QUrl& service, const QString& gameFolder, bool isDefaultFolder, int downloadsAtOnce);

} // namespace quenholt
