#include "platform/linuxplatform.h"

namespace quenholt {

LinuxPlatform::LinuxPlatform(QString opener)
    : m_opener(std::move(opener))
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

} // namespace quenholt
