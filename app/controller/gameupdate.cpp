/*
 * Brings the game folder up to the published release and starts the game from it. The update flow
 * looks for a release, takes the folder's lock, plans, applies the plan, then fetches the account
 * data and picks the next stage. The play flow asks for a game session and checks the executable;
 * when that is damaged or does not start, it falls back to the update flow. The controller may be
 * destroyed during any wait, so both flows test a QPointer to it after each co_await before
 * touching a member.
 */
#include "controller/launchercontroller.h"

#include "common/log.h"
#include "common/url.h"
#include "controller/gamefolderlock.h"
#include "controller/log.h"
#include "controller/scopeexit.h"
#include "installer/patcher.h"

#include <QFile>
#include <QPointer>
#include <QProcessEnvironment>

namespace quenholt {

namespace {

// What the update is about to do, so that a log shows how large it was and how it ended.
void logPlan(const UpdatePlan& plan)
{
    if (plan.isUpToDate()) {
        qCInfo(controllerLog).noquote() << "update plan: version" << plan.manifest.version << "is installed";
        return;
    }
    qCInfo(controllerLog).noquote() << "update plan: version" << plan.manifest.version << "-" << plan.files.size()
                                    << "files," << plan.downloadBytes() << "bytes to fetch," << plan.deltaSources.size()
                                    << "from deltas," << plan.stale.size() << "stale files";
}

// The latest release of the installer's release root; none when nothing is published there yet.
QCoro::Task<std::optional<Manifest>> publishedRelease(std::shared_ptr<Patcher> patcher)
{
    // Only ReleaseNotPublished becomes an empty answer; other failures pass through install() to
    // the catch in update(). The shared pointer taken by value keeps the installer alive during
    // the wait.
    try {
        co_return co_await patcher->latest();
    } catch (const ReleaseNotPublished& caught) {
        logCaught(controllerLog, "updating the game", caught);
    }
    co_return std::nullopt;
}

} // namespace

// ---- The game update flow

QCoro::Task<void> LauncherController::update()
{
    // Runs only once start-up has made the configuration and the account client.
    Q_ASSERT(m_config && m_session);
    QPointer<LauncherController> self(this);
    platform();
    change([&] {
        setStage(Stage::checking);
        setFailure(KeptFailure{});
    });

    // Session and configuration are copied because the flow suspends: the members may be replaced
    // or destroyed meanwhile, while the copies stay valid to the end.
    const auto session = m_session;
    const LauncherConfig config = *m_config;
    PatcherOptions options;
    options.downloadsAtOnce = downloadsAtOnce();
    options.releaseKey = m_parts.releaseKey;
    options.timeout = m_parts.transferLimit;
    Patcher::TokenSource tokens = [session] { return session->client->currentToken(); };
    const QString folder = m_settings->gameFolder();
    auto patcher = std::make_shared<Patcher>(resolveAddress(config.apiUrl, gameReleaseRoot()), nullptr, folder,
                                             std::move(tokens), std::move(options));
    // Not an owner: the controller's destructor uses this pointer to close a running installer, so
    // it has to be cleared before the flow lets go of `patcher`.
    m_runningPatcher = patcher.get();
    // Held from the plan to the end of the flow, and let go after the installer is closed.
    auto folderLock = std::make_shared<std::unique_ptr<QLockFile>>();
    // Declared after `folderLock` on purpose: locals are destroyed in reverse order, so the
    // installer is closed first and the lock is released afterwards. It runs on success, on
    // failure and when the controller is gone.
    const ScopeExit atExit([self, patcher] {
        if (self) {
            self->m_progress->stop();
            self->m_runningPatcher = nullptr;
        }
        patcher->close();
    });

    std::optional<KeptFailure> failure;
    try {
        auto installing = install(patcher, folder, folderLock);
        const std::optional<Manifest> manifest = co_await std::move(installing);
        if (!self)
            co_return;
        auto fetching = AccountPart::fetch(session);
        AccountPart::Data data = co_await std::move(fetching);
        if (!self)
            co_return;
        // Without a release, m_manifest keeps its earlier value. That cannot start a game, since
        // play() also demands Stage::ready and the stage becomes notYetHere.
        change([&] {
            if (manifest)
                setManifest(manifest);
            m_account->take(std::move(data));
            // Nothing published for this system: signed in, but there is no game to install yet.
            setStage(manifest ? Stage::ready : Stage::notYetHere);
        });
        // Has to follow the stage change: friends are fetched only in a signed-in stage, and
        // `checking` is not one. The flow ends without waiting for the answer.
        m_account->refreshFriends();
        co_return;
    } catch (const Failure& caught) {
        failure = keepFailure("updating the game", caught);
    }
    // Reached only from the catch, as each path through the try returns; `failure` therefore holds
    // a value here.
    if (self)
        showFailure(*failure);
}

// Returns the manifest whether or not anything had to be fetched, and an empty one only when no
// release was found. The lock is handed out through the shared holder, so it outlasts this
// coroutine and covers the rest of update().
QCoro::Task<std::optional<Manifest>> LauncherController::install(std::shared_ptr<Patcher> patcher, QString folder,
                                                                 std::shared_ptr<std::unique_ptr<QLockFile>> lock)
{
    QPointer<LauncherController> self(this);
    auto fetching = publishedRelease(patcher);
    std::optional<Manifest> manifest = co_await std::move(fetching);
    if (!self || !manifest)
        co_return manifest;
    // Another launcher updating this folder: refused like an unavailable service.
    *lock = lockGameFolder(folder);
    // Planned only after the lock is taken, so that no other launcher changes the folder between
    // plan and apply. When the lock came back null, planning goes on and the installer reports the
    // folder.
    auto planning = patcher->plan(*manifest);
    const UpdatePlan plan = co_await std::move(planning);
    if (!self)
        co_return manifest;
    logPlan(plan);
    // With nothing to do, the stage stays `checking` and no progress is started.
    if (!plan.isUpToDate()) {
        ProgressPart::Callbacks callbacks = beginDownload(Stage::downloading);
        auto applying = patcher->apply(plan, std::move(callbacks.checking), std::move(callbacks.file),
                                       std::move(callbacks.progress));
        co_await std::move(applying);
        if (!self)
            co_return manifest;
        // Only a completed download gets here; a failed one leaves by exception, and the scope
        // exit in update() stops the progress.
        m_progress->finish();
        qCInfo(controllerLog).noquote() << "update done: the game is at version" << plan.manifest.version;
    }
    co_return manifest;
}

// ---- Play

QCoro::Task<void> LauncherController::playGame()
{
    Q_ASSERT(m_config && m_session && m_manifest);
    QPointer<LauncherController> self(this);
    const auto session = m_session;
    const LauncherConfig config = *m_config;
    const Manifest manifest = *m_manifest;

    QString gameSession;
    try {
        auto asking = session->client->gameSession();
        gameSession = co_await std::move(asking);
    } catch (const Failure& caught) {
        // Only an account failure leads to the failed view. For any other kind keepFailure() has
        // written the log line, and the click ends with the stage unchanged.
        const KeptFailure kept = keepFailure("asking for a game session", caught);
        // An answer of the wrong shape: the stage stays ready.
        if (self && kept.auth)
            showFailure(kept);
        co_return;
    }
    if (!self)
        co_return;

    const QString folder = m_settings->gameFolder();
    QString executable;
    bool intact = false;
    std::optional<KeptFailure> failure;
    try {
        executable = manifest.executableIn(folder);
        auto checking = Patcher::isExecutableIntact(manifest, folder);
        intact = co_await std::move(checking);
    } catch (const Failure& caught) {
        failure = keepFailure("checking the game's executable", caught);
    }
    if (!self)
        co_return;
    if (failure) {
        showFailure(*failure);
        co_return;
    }
    if (!intact) {
        qCWarning(controllerLog).noquote()
            << "play: the game's executable" << executable << "is missing or damaged; it is fetched again";
        // A damaged executable is fetched again by the update; this click does not start the game. It
        // is not removed while another launcher updates the folder.
        try {
            // The lock lives only inside this try block. update() below takes the same lock
            // itself, and would be refused with `unavailable` if this one were still held.
            const std::unique_ptr<QLockFile> folderLock = lockGameFolder(folder);
            QFile::remove(executable);
        } catch (const PatchException& caught) {
            showFailure(keepFailure("locking the game folder", caught));
            co_return;
        }
        // Called directly, not through startLongFlow(): this flow already holds m_longFlow, so a
        // new one would be dropped.
        auto updating = update();
        co_await std::move(updating);
        co_return;
    }

    GameStart start;
    start.program = executable;
    start.workingFolder = folder;
    // Begins as a copy of the launcher's own environment; the two inserts below add their variable
    // or replace one of the same name.
    start.environment = QProcessEnvironment::systemEnvironment();
    start.environment.insert(sessionVariable, gameSession);
    start.environment.insert(apiUrlVariable, config.apiUrlText());
    qCInfo(controllerLog).noquote() << "play: starting" << executable;
    const ProcessStart started = m_parts.processes->startDetached(start);
    if (!started.processId) {
        qCWarning(controllerLog).noquote()
            << "play: the game did not start:" << started.problem << "- the game folder is checked again";
        auto updating = update();
        co_await std::move(updating);
        co_return;
    }
    qCInfo(controllerLog).noquote() << "play: the game runs as process" << *started.processId;
    // Sent only once a process id is known, so a failed start leaves the launcher open.
    emit exitRequested(0);
}

void LauncherController::play()
{
    // Tested before the flow begins because playGame() merely asserts these values, and asserts
    // vanish in release builds.
    if (m_stage != Stage::ready || !m_manifest || !m_session || !m_config)
        return;
    startLongFlow([this] { return playGame(); });
}

// ---- Progress of a download flow

ProgressPart::Callbacks LauncherController::beginDownload(Stage stage)
{
    // Progress starts before the stage changes, so whoever reacts to the new stage finds it
    // already running.
    m_progress->start();
    change([&] { setStage(stage); });
    return m_progress->callbacks();
}

} // namespace quenholt
