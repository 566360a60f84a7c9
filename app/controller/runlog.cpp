/*
 * Builds two log lines from fixed templates, one for the launcher and its system, the other for
 * its service and settings.
 */
#include "controller/runlog.h"

#include <QSysInfo>

namespace quenholt {

QString launcherLogLine(const QString& version)
{
    // One arg() call fills all seven places, so a percent sign inside a value is not taken for a
    // placeholder.
    return QStringLiteral("launcher %1 on %2 (version %3, kernel %4 %5, %6), Qt %7 (built with %8)")
        .arg(version, QSysInfo::prettyProductName(), QSysInfo::productVersion(), QSysInfo::kernelType(),
             QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture(), QString::fromLatin1(qVersion()),
             QStringLiteral(QT_VERSION_STR));
}

// User name and password are dropped from the address. The plural follows the count: 1 gives "1
// parallel download".
QString serviceLogLine(const QUrl& service, const QString& gameFolder, bool isDefaultFolder, int downloadsAtOnce)
{
    // The service address is the build's or the configuration file's: it holds no account data.
    return QStringLiteral("service %1, game folder %2%3, %4 parallel download%5")
        .arg(service.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded), gameFolder,
             isDefaultFolder ? QStringLiteral(" (the default)") : QString())
        .arg(downloadsAtOnce)
        .arg(downloadsAtOnce == 1 ? QString() : QStringLiteral("s"));
}

} // namespace quenholt
