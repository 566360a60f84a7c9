#include "platform/macplatform.h"

namespace quenholt {

MacPlatform::MacPlatform(QString opener)
    : m_opener(std::move(opener))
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

} // namespace quenholt
