/*
 * Brings the game folder to the latest published version, starts the game from it and measures the
 * download. update() fetches the manifest, locks the folder, plans, applies the plan and then
 * loads the account data, which leads to the ready, notYetHere or failed stage. playGame() asks
 * for a game session and checks the executable, and turns back to update() when the file is
 * damaged or the process does not start. Installer callbacks feed the byte counts, which a ticker
 * samples into a speed estimate.
 */
#include "controller/launcherscreenstate.h"

#include "common/log.h"
#include "common/url.h"
#include "controller/gamefolderlock.h"
#include "controller/log.h"
#include "controller/scopeexit.h"
#include "installer/patcher.h"

#include <QFile>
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

} // namespace

// ---- The game update flow

QCoro::Task<void> LauncherScreenState::update()
{
    // Runs only once start-up has made the configuration and the account client.
    Q_ASSERT(m_config && m_session);
    QPointer<LauncherScreenState> self(this);
    platform();
    change([&] {
        m_stage = Stage::checking;
        m_patchFailure.reset();
        m_authFailure.reset();
    });

    const auto session = m_session;
    const LauncherConfig config = *m_config;
    PatcherOptions options;
    options.downloadsAtOnce = launcherSettings().parallelDownloads ? parallelDownloads : 1;
    options.releaseKey = m_parts.releaseKey;
    options.timeout = m_parts.transferLimit;
    // The token source holds the session and not this object, so the patcher can still ask for a
    // token once the screen state is gone.
    Patcher::TokenSource tokens = [session] { return session->client->currentToken(); };
    const QString folder = gameFolder();
    auto patcher = std::make_shared<Patcher>(resolveAddress(config.apiUrl, gameReleaseRoot()), nullptr, folder,
                                             std::move(tokens), std::move(options));
    // A plain pointer for the destructor, which closes a running patcher through it. The shared
    // pointer captured by atExit keeps the patcher alive until this member has been cleared.
    m_runningPatcher = patcher.get();
    // Held from the plan to the end of the flow, and let go after the installer is closed.
    std::unique_ptr<QLockFile> folderLock;
    // Declared after folderLock, because locals are destroyed in reverse order: on each way out
    // the patcher is closed first and the lock released after it.
    const ScopeExit atExit([self, patcher] {
        if (self) {
            self->stopProgress();
            self->m_runningPatcher = nullptr;
        }
        patcher->close();
    });

    std::optional<PatchFailure> patchFailure;
    std::optional<AuthFailure> authFailure;
    std::int64_t spaceMissing = 0;
    bool notPublished = false;
    std::optional<Manifest> manifest;
    try {
        auto fetching = patcher->latest();
        manifest = co_await std::move(fetching);
        if (!self)
            co_return;
        // Another launcher updating this folder: refused like an unavailable service.
        folderLock = lockGameFolder(folder);
        // Planning follows the lock, so that no other launcher changes the folder between the plan
        // and its application. A null lock does not stop the flow: the folder could not hold the
        // lock file, and the installer meets that problem itself.
        auto planning = patcher->plan(*manifest);
        const UpdatePlan plan = co_await std::move(planning);
        if (!self)
            co_return;
        logPlan(plan);
        // An up-to-date plan skips the downloading stage and goes straight on to the account data.
        if (!plan.isUpToDate()) {
            ProgressCallbacks callbacks = beginDownload(Stage::downloading);
            auto applying = patcher->apply(plan, std::move(callbacks.checking), std::move(callbacks.file),
                                           std::move(callbacks.progress));
            co_await std::move(applying);
            if (!self)
                co_return;
            finishProgress();
            qCInfo(controllerLog).noquote() << "update done: the game is at version" << plan.manifest.version;
        }
    } catch (const ReleaseNotPublished& caught) {
        logCaught(controllerLog, "updating the game", caught);
        // Not counted as a failure: both failure values stay empty, so the account data is still
        // fetched and the stage becomes notYetHere.
        notPublished = true;
    } catch (const DiskFullException& e) {
        logCaught(controllerLog, "updating the game", e);
        // Shown like the installer's other failures, with how much room is missing when known.
        patchFailure = e.failure;
        spaceMissing = e.missingBytes;
    } catch (const PatchException& e) {
        logCaught(controllerLog, "updating the game", e);
        patchFailure = e.failure;
    } catch (const AuthException& e) {
        logCaught(controllerLog, "updating the game", e);
        authFailure = e.failure;
    } catch (const Failure& caught) {
        // Stands last because C++ takes the first handler that matches, and this general one would
        // hide the specific reasons above.
        logCaught(controllerLog, "updating the game", caught);
        patchFailure = PatchFailure::unavailable;
    }
    if (!self)
        co_return;

    if (!patchFailure && !authFailure) {
        try {
            auto fetching = account(session);
            AccountData data = co_await std::move(fetching);
            if (!self)
                co_return;
            // Nothing published for this system: signed in, but there is no game to install yet.
            const Stage next = notPublished ? Stage::notYetHere : Stage::ready;
            change([&] {
                // A missing manifest or missing game data leaves the earlier value in place, while
                // the invite, the e-mail address and the characters are replaced whatever came
                // back.
                if (manifest)
                    m_manifest = manifest;
                m_invite = std::move(data.invite);
                m_email = std::move(data.email);
                m_characters = std::move(data.characters);
                if (data.gameData)
                    m_gameData = std::move(data.gameData);
                m_stage = next;
            });
            // Not awaited: a QCoro task starts when called and runs on after its handle is
            // dropped. The call has to follow the change above, since refreshFriends() returns at
            // once outside the signed-in stages.
            refreshFriends();
            co_return;
        } catch (const AuthException& e) {
            logCaught(controllerLog, "fetching the account data", e);
            authFailure = e.failure;
        }
        if (!self)
            co_return;
    }
    // Exactly one of the two failures is set here, and spaceMissing is 0 unless the disk was full.
    showFailure(authFailure, patchFailure, spaceMissing);
}

// ---- Play

QCoro::Task<void> LauncherScreenState::playGame()
{
    Q_ASSERT(m_config && m_session && m_manifest);
    QPointer<LauncherScreenState> self(this);
    // Copies made before the first await, so that the later steps work with one session,
    // configuration and manifest even if the members change.
    const auto session = m_session;
    const LauncherConfig config = *m_config;
    const Manifest manifest = *m_manifest;

    QString gameSession;
    try {
        auto asking = session->client->gameSession();
        gameSession = co_await std::move(asking);
    } catch (const AuthException& e) {
        logCaught(controllerLog, "asking for a game session", e);
        if (self)
            showFailure(e.failure, std::nullopt);
        co_return;
    } catch (const Failure& caught) {
        logCaught(controllerLog, "asking for a game session", caught);
        co_return; // an answer of the wrong shape: the stage stays ready
    }
    if (!self)
        co_return;

    const QString folder = gameFolder();
    QString executable;
    bool intact = false;
    std::optional<PatchFailure> patchFailure;
    try {
        executable = manifest.executableIn(folder);
        auto checking = Patcher::isExecutableIntact(manifest, folder);
        intact = co_await std::move(checking);
    } catch (const PatchException& e) {
        logCaught(controllerLog, "checking the game's executable", e);
        patchFailure = e.failure;
    } catch (const Failure& caught) {
        logCaught(controllerLog, "checking the game's executable", caught);
        patchFailure = PatchFailure::unavailable;
    }
    if (!self)
        co_return;
    if (patchFailure) {
        showFailure(std::nullopt, patchFailure);
        co_return;
    }
    if (!intact) {
        // A damaged executable is fetched again by the update; this click does not start the game. It
        // is not removed while another launcher updates the folder.
        try {
            // The lock covers the removal alone and must be released before update() runs.
            // update() locks the same folder through a second QLockFile, which would fail while
            // this one is held and end in an unavailable failure.
            const std::unique_ptr<QLockFile> folderLock = lockGameFolder(folder);
            QFile::remove(executable);
        } catch (const PatchException& e) {
            logCaught(controllerLog, "locking the game folder", e);
            showFailure(std::nullopt, e.failure);
            co_return;
        }
        auto updating = update();
        co_await std::move(updating);
        co_return;
    }

    GameStart start;
    start.program = executable;
    start.workingFolder = folder;
    start.environment = QProcessEnvironment::systemEnvironment();
    start.environment.insert(sessionVariable, gameSession);
    start.environment.insert(apiUrlVariable, config.apiUrlText());
    // When the process does not start, the folder is brought up to date again. This click ends
    // there, and the player has to press play once more.
    if (!m_parts.processes->startDetached(start)) {
        auto updating = update();
        co_await std::move(updating);
        co_return;
    }
    emit exitRequested(0);
}

// ---- Progress of a download flow

LauncherScreenState::ProgressCallbacks LauncherScreenState::beginDownload(Stage stage)
{
    // The counters are zeroed before the stage changes, so the downloading stage does not open
    // with the numbers of an earlier run.
    startProgress();
    change([&] { m_stage = stage; });
    // Shared, because the progress callback goes on using this clock after the function has
    // returned.
    std::shared_ptr<Stopwatch> redrawClock = m_parts.time->stopwatch();
    redrawClock->start();
    QPointer<LauncherScreenState> self(this);
    ProgressCallbacks callbacks;
    callbacks.checking = [self] {
        if (self)
            self->onChecking();
    };
    callbacks.file = [self](int index, int count) {
        if (self)
            self->onFile(index, count);
    };
    callbacks.progress = [self, redrawClock](std::int64_t done, std::int64_t total) {
        if (self)
            self->onProgress(*redrawClock, done, total);
    };
    return callbacks;
}

void LauncherScreenState::startProgress()
{
    m_shownDone = 0;
    m_total = 0;
    m_fileIndex = 0;
    m_fileCount = 0;
    m_done = 0;
    m_checkingFiles = false;
    m_finishing = false;
    m_estimate = SpeedEstimate{};
    m_speed.reset();
    m_progressClock->reset();
    m_progressClock->start();
    // The measurement begins with a sample of zero bytes at zero time, against which the first
    // tick is compared.
    m_speed.add(0, std::chrono::microseconds(0));
    m_ticker.reset();
    QPointer<LauncherScreenState> self(this);
    m_ticker = m_parts.time->every(tickPeriod, [self] {
        if (self)
            self->tick();
    });
}

void LauncherScreenState::tick()
{
    if (m_checkingFiles)
        return; // the clock is paused: no sample while files are checked
    // Sampling by the ticker and not by the callbacks means that a stalled download still adds
    // samples, with an unchanged m_done, and the estimate can fall.
    m_speed.add(m_done, m_progressClock->elapsed());
    change([&] { m_estimate = m_speed.estimate(m_total); });
}

void LauncherScreenState::onProgress(Stopwatch& redrawClock, std::int64_t done, std::int64_t total)
{
    // An unchanged count is no sign that the transfer has resumed, so the clock stays paused while
    // files are checked.
    if (done != m_done)
        resumeAfterChecking();
    // The rate is measured afresh once the total is known, and whenever the count goes back (a
    // download retried from its start).
    if ((m_total == 0 && total > 0) || done < m_done) {
        m_speed.reset();
        m_speed.add(done, m_progressClock->elapsed());
    }
    const std::int64_t shownBefore = m_shownDone;
    m_done = done;
    m_total = total;
    // m_done follows each call, but the shown count moves only when the interval has passed, at
    // the last byte, or when the count drops. With 500 shown, a report of 520 waits for the clock,
    // while 300 appears at once.
    if (redrawClock.elapsed() >= redrawInterval || done == total || done < shownBefore) {
        redrawClock.reset();
        change([&] { m_shownDone = done; });
    }
}

void LauncherScreenState::onFile(int index, int count)
{
    resumeAfterChecking();
    change([&] {
        m_fileIndex = index;
        m_fileCount = count;
    });
}

void LauncherScreenState::onChecking()
{
    // Checking time must not lower the transfer rate, so the clock stops here until the next file
    // or a changed byte count resumes it.
    m_checkingFiles = true;
    m_progressClock->stop();
    // With every byte in, the status turns to "Checking files".
    if (m_done >= m_total)
        redraw();
}

void LauncherScreenState::resumeAfterChecking()
{
    if (!m_checkingFiles)
        return;
    m_checkingFiles = false;
    // Started without a reset: the time counted before the pause still belongs to the running
    // measurement.
    m_progressClock->start();
}

void LauncherScreenState::finishProgress()
{
    // The ticker stops first, so no further estimate is made once the finishing state shows.
    // startProgress() clears that state for the next download.
    stopProgress();
    change([&] { m_finishing = true; });
}

// Has to bear repeated calls: after a successful download finishProgress() calls it, and the exit
// handler of update() calls it again.
void LauncherScreenState::stopProgress()
{
    m_ticker.reset();
    m_progressClock->stop();
}

} // namespace quenholt
