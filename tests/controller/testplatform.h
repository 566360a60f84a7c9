#pragma once

#include "platform/launcherplatform.h"

#include <QStringList>
#include <QUrl>

#include <QCoroTask>

namespace quenholt::test {

// The launcher's folders in a test's own folder; opening folders and links is recorded.
class TestPlatform final : public LauncherPlatform {
public:
    explicit TestPlatform(QString root)
        : launcherPath(root + QStringLiteral("/apps/Quenholt Launcher.app"))
        , m_root(std::move(root))
    {
    }
    QStringList opened;
    QString launcherPath; // the installed launcher's bundle

    QString home() const override { return m_root + QStringLiteral("/home"); }
    QString launcherFolder() const override { return launcherPath; }
    QCoro::Task<void> openFolder(QString folder) override
    {
        opened.append(folder);
        co_return;
    }
    QCoro::Task<void> openLink(QUrl address) override
    {
        opened.append(address.toString());
        co_return;
    }
    QCoro::Task<bool> protectForCurrentUser(QString) override { co_return true; }

private:
    QString m_root;
};

} // namespace quenholt::test
