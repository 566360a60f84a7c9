#include "controller/launcherscreenstate.h"

#include "common/url.h"
#include "controller/scopeexit.h"
#include "installer/patcher.h"

#include <QFile>
#include <QProcessEnvironment>

namespace quenholt {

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
    Patcher::TokenSource tokens = [session] { return session->client->currentToken(); };
    auto patcher = std::make_shared<Patcher>(resolveAddress(config.apiUrl, gameReleaseRoot()), nullptr, gameFolder(),
                                             std::move(tokens), std::move(options));
    m_runningPatcher = patcher.get();
    const ScopeExit atExit([self, patcher] {
        if (self) {
            self->stopProgress();
            self->m_runningPatcher = nullptr;
        }
        patcher->close();
    });

    std::optional<PatchFailure> patchFailure;
    std::optional<AuthFailure> authFailure;
    bool notPublished = false;
    std::optional<Manifest> manifest;
    try {
        auto fetching = patcher->latest();
        manifest = co_await std::move(fetching);
        if (!self)
            co_return;
        auto planning = patcher->plan(*manifest);
        const UpdatePlan plan = co_await std::move(planning);
        if (!self)
            co_return;
        if (!plan.isUpToDate()) {
            startProgress();
            change([&] { m_stage = Stage::downloading; });
            std::shared_ptr<Stopwatch> redrawClock = m_parts.time->stopwatch();
            redrawClock->start();
            Patcher::CheckingFn checking = [self] {
                if (self)
                    self->onChecking();
            };
            Patcher::FileFn file = [self](int index, int count) {
                if (self)
                    self->onFile(index, count);
            };
            Patcher::ProgressFn progress = [self, redrawClock](std::int64_t done, std::int64_t total) {
                if (self)
                    self->onProgress(*redrawClock, done, total);
            };
            auto applying = patcher->apply(plan, std::move(checking), std::move(file), std::move(progress));
            co_await std::move(applying);
            if (!self)
                co_return;
            finishProgress();
        }
    } catch (const ReleaseNotPublished&) {
        notPublished = true;
    } catch (const PatchException& e) {
        patchFailure = e.failure;
    } catch (const AuthException& e) {
        authFailure = e.failure;
    } catch (const Failure&) {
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
                if (manifest)
                    m_manifest = manifest;
                m_invite = std::move(data.invite);
                m_email = std::move(data.email);
                m_characters = std::move(data.characters);
                if (data.gameData)
                    m_gameData = std::move(data.gameData);
                m_stage = next;
            });
            refreshFriends();
            co_return;
        } catch (const AuthException& e) {
            authFailure = e.failure;
        }
        if (!self)
            co_return;
    }
    change([&] {
        m_patchFailure = patchFailure;
        m_authFailure = authFailure;
        m_stage = Stage::failed;
    });
}

// ---- Play

QCoro::Task<void> LauncherScreenState::playGame()
{
    Q_ASSERT(m_config && m_session && m_manifest);
    QPointer<LauncherScreenState> self(this);
    const auto session = m_session;
    const LauncherConfig config = *m_config;
    const Manifest manifest = *m_manifest;

    QString gameSession;
    try {
        auto asking = session->client->gameSession();
        gameSession = co_await std::move(asking);
    } catch (const AuthException& e) {
        if (self)
            change([&] {
                m_authFailure = e.failure;
                m_stage = Stage::failed;
            });
        co_return;
    } catch (const Failure&) {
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
        patchFailure = e.failure;
    } catch (const Failure&) {
        patchFailure = PatchFailure::unavailable;
    }
    if (!self)
        co_return;
    if (patchFailure) {
        change([&] {
            m_patchFailure = patchFailure;
            m_stage = Stage::failed;
        });
        co_return;
    }
    if (!intact) {
        // A damaged executable is fetched again by the update; this click does not start the game.
        QFile::remove(executable);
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
    if (!m_parts.processes->startDetached(start)) {
        auto updating = update();
        co_await std::move(updating);
        co_return;
    }
    emit exitRequested(0);
}

// ---- Progress of a download flow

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
    m_speed.add(m_done, m_progressClock->elapsed());
    change([&] { m_estimate = m_speed.estimate(m_total); });
}

void LauncherScreenState::onProgress(Stopwatch& redrawClock, std::int64_t done, std::int64_t total)
{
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
    m_progressClock->start();
}

void LauncherScreenState::finishProgress()
{
    stopProgress();
    change([&] { m_finishing = true; });
}

void LauncherScreenState::stopProgress()
{
    m_ticker.reset();
    m_progressClock->stop();
}

} // namespace quenholt
