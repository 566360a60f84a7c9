#include "controller/launchercontroller.h"

#include "common/log.h"
#include "controller/log.h"
#include "controller/scopeexit.h"

#include <QDir>
#include <QPointer>

namespace quenholt {

// ---- The launcher's own update check

bool LauncherController::afterFailedUpdate(UpdateNeed need)
{
    if (need != UpdateNeed::required)
        return true;
    change([&] { setStage(Stage::launcherTooOld); });
    return false;
}

QCoro::Task<bool> LauncherController::updateLauncher(LauncherConfig config, bool isAsked)
{
    QPointer<LauncherController> self(this);
    platform();
    const QDir homeFolder(m_settings->home());
    auto updater = std::make_shared<SelfUpdater>(
        homeFolder.filePath(QStringLiteral("launcher_update.txt")), SelfUpdater::releaseRootOf(config.apiUrl),
        launcherFolder(), homeFolder.filePath(QStringLiteral("LauncherUpdate")), m_parts.selfUpdater);
    const ScopeExit atExit([self, updater] {
        if (self)
            self->m_progress->stop();
        updater->close();
    });
    setCannotSelfUpdate(false);
    UpdateNeed need = UpdateNeed::none;
    try {
        if (!isAsked) {
            auto cleaning = updater->cleanUp();
            co_await std::move(cleaning);
        }
        auto fetching = updater->latest();
        const LauncherRelease release = co_await std::move(fetching);
        need = updateNeed(release);
        qCInfo(controllerLog).noquote() << "launcher update: published" << release.version << "minimum"
                                        << release.minimum << "->" << QString::fromStdString(toText(need));
        if (need == UpdateNeed::none)
            co_return true;
        bool tried = false;
        if (!isAsked) {
            auto asking = updater->hasTried(release.version);
            tried = co_await std::move(asking);
        }
        if (!self)
            co_return false;
        if (tried) {
            qCInfo(controllerLog) << "launcher update: this version was tried before; not again";
            co_return afterFailedUpdate(need);
        }
        auto probing = updater->canReplace();
        const bool canReplace = co_await std::move(probing);
        if (!self)
            co_return false;
        if (!canReplace) {
            qCInfo(controllerLog) << "launcher update: the launcher's folder cannot be replaced";
            setCannotSelfUpdate(true);
            co_return afterFailedUpdate(need);
        }
        qCInfo(controllerLog) << "launcher update: downloading";
        ProgressPart::Callbacks callbacks = beginDownload(Stage::updatingLauncher);
        auto downloading = updater->download(release.version, std::move(callbacks.checking), std::move(callbacks.file),
                                             std::move(callbacks.progress));
        const Manifest manifest = co_await std::move(downloading);
        if (!self)
            co_return false;
        m_progress->finish();
        qCInfo(controllerLog) << "launcher update: downloaded; installing";
        auto installing = updater->install(manifest);
        co_await std::move(installing);
        qCInfo(controllerLog) << "launcher update: installed; starting the new launcher";
        auto restarting = updater->restart();
        co_await std::move(restarting);
        // The new launcher runs: this one ends.
        if (self)
            emit exitRequested(0);
        co_return false;
    } catch (const Failure& caught) {
        // Whatever failed, the launcher goes on unless an update is required.
        keepFailure("updating the launcher", caught);
    }
    // A failure before the release pointer was classified leaves `need` at none: the caller goes on.
    if (!self)
        co_return false;
    co_return afterFailedUpdate(need);
}

void LauncherController::updateNow()
{
    // Offered only when the launcher can replace itself.
    if (m_stage != Stage::launcherTooOld || m_cannotSelfUpdate || !m_config)
        return;
    startLongFlow([this] { return checkLauncherThen([this] { return resume(); }); });
}

QCoro::Task<void> LauncherController::checkLauncherThen(Action next)
{
    QPointer<LauncherController> self(this);
    auto checking = updateLauncher(*m_config, true);
    const bool goOn = co_await std::move(checking);
    if (!self || !goOn)
        co_return;
    auto running = next();
    co_await std::move(running);
}

void LauncherController::checkForUpdates()
{
    if (m_stage != Stage::settings || !m_config || !m_session)
        return;
    settingsAction([this] { return checkLauncherThen([this] { return update(); }); }, true);
}

} // namespace quenholt
