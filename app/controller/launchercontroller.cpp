/*
 * Builds the controller's parts and runs start-up, from reading the configuration to the sign-in
 * form or the game update. start() and tryAgain() both lead to resume(), through a guard that
 * admits one long flow at a time. State changes go through setters that signal only when something
 * visible changed, and several are grouped in change(). The parts reach the session and the
 * platform through callbacks, since both are made after construction.
 */
#include "controller/launchercontroller.h"

#include "account/keychainstore.h"
#include "account/securetokens.h"
#include "buildconstants.h"
#include "common/http.h"
#include "common/log.h"
#include "controller/log.h"
#include "controller/runlog.h"
#include "controller/setfield.h"
#include "installer/patcher.h"
#include "l10n/applocalizations.h"

#include <QLocale>
#include <QMetaEnum>
#include <QPointer>

namespace quenholt {

namespace {

// A platform that is not owned: the running system's, which lives as long as the program.
std::shared_ptr<LauncherPlatform> systemPlatform()
{
    return std::shared_ptr<LauncherPlatform>(&LauncherPlatform::current(), [](LauncherPlatform*) {});
}

} // namespace

LauncherController::LauncherController(ControllerParts parts, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_texts(lookupAppLocalizations(QLocale(QLocale::English)))
{
    // Missing parts get their defaults first, because the time source is handed to the progress
    // and world parts below.
    if (!m_parts.time)
        m_parts.time = realTime();
    if (!m_parts.processes)
        m_parts.processes = realProcessStarter();
    if (!m_parts.selfUpdater.releaseKey)
        m_parts.selfUpdater.releaseKey = m_parts.releaseKey;
    const Redraw redraw = [this] { this->redraw(); };
    // Reads m_session at each call, so parts built now see the session that start-up makes later,
    // and a null one until then.
    const SessionSource session = [this] { return m_session; };
    m_progress = new ProgressPart(m_parts.time, *m_texts, redraw, this);
    m_account = new AccountPart(
        *m_texts, session, [this] { return isSignedIn(); }, redraw, this);
    m_news = new NewsPart(redraw, this);
    WorldPart::Hooks worldHooks;
    worldHooks.afterAnswer = [this] { return m_account->refreshFriends(); };
    // A devlog that could not be fetched at start-up is asked for again with the world.
    worldHooks.onTick = [this] {
        if (m_news->news().isEmpty() && m_config)
            m_news->load(m_config->apiUrl);
    };
    m_world = new WorldPart(m_parts.time, session, std::move(worldHooks), redraw, this);
    // Settings get the platform through a callback, which puts off creating it until it is first
    // needed.
    m_settings = new SettingsPart(
        [this] {
            platform();
            return m_platform;
        },
        *m_texts, redraw, this);
}

LauncherController::~LauncherController()
{
    // The running download stops; its flow then finds the controller gone and changes nothing.
    if (m_runningPatcher)
        m_runningPatcher->close();
}

LauncherPlatform& LauncherController::platform()
{
    // Chosen at the first call and kept from then on; a platform given in the parts wins over the
    // running system's.
    if (!m_platform)
        m_platform = m_parts.platform ? m_parts.platform : systemPlatform();
    return *m_platform;
}

QString LauncherController::launcherFolder() const
{
    // The lookup may fill m_platform and so is not const; the cast is needed only for that.
    return const_cast<LauncherController*>(this)->platform().launcherFolder();
}

bool LauncherController::isSignedIn() const
{
    // Derived from the stage alone: during `checking` or a download this is false, even when the
    // account client has a session.
    return m_stage == Stage::ready || m_stage == Stage::notYetHere || m_stage == Stage::settings;
}

// ---- The controller's own values

void LauncherController::setStage(Stage stage)
{
    if (!setField(m_stage, stage))
        return;
    qCInfo(controllerLog).noquote() << "stage" << QMetaEnum::fromType<Stage>().valueToKey(int(m_stage));
    emit stageChanged();
}

void LauncherController::setStageBeforeSettings(Stage stage)
{
    // Shares stageChanged with setStage(), so a listener cannot tell from the signal which of the
    // two values moved.
    if (setField(m_stageBeforeSettings, stage))
        emit stageChanged();
}

void LauncherController::setBusy(bool busy)
{
    if (setField(m_busy, busy))
        emit busyChanged();
}

void LauncherController::setRegistering(bool registering)
{
    if (setField(m_registering, registering))
        emit formChanged();
}

void LauncherController::setInviteRequired(bool required)
{
    if (setField(m_inviteRequired, required))
        emit formChanged();
}

void LauncherController::setFailure(KeptFailure failure)
{
    // Compares what is shown, not the whole record. Disk-full failures missing 1 byte and 999,999
    // bytes both read as one megabyte, so replacing one with the other is stored but not
    // announced.
    const auto before = std::pair(m_failure.auth, failureText());
    m_failure = failure;
    if (before != std::pair(m_failure.auth, failureText()))
        emit failureChanged();
}

void LauncherController::setManifest(std::optional<Manifest> manifest)
{
    // Only the version decides about the signal: another manifest of the same version replaces the
    // old one silently.
    const std::optional<QString> before = m_manifest ? std::optional(m_manifest->version) : std::nullopt;
    m_manifest = std::move(manifest);
    if (before != (m_manifest ? std::optional(m_manifest->version) : std::nullopt))
        emit manifestChanged();
}

void LauncherController::setCannotSelfUpdate(bool value)
{
    if (setField(m_cannotSelfUpdate, value))
        emit cannotSelfUpdateChanged();
}

void LauncherController::setConfig(LauncherConfig config)
{
    // Announced only when the first configuration arrives; replacing it later sends nothing.
    const bool had = hasConfig();
    m_config = std::move(config);
    if (!had)
        emit serviceChanged();
}

void LauncherController::setSession(std::shared_ptr<AccountSession> session)
{
    const bool had = hasAuth();
    m_session = std::move(session);
    if (had != hasAuth())
        emit serviceChanged();
}

void LauncherController::setService(LauncherConfig config)
{
    setConfig(config);
    setSession(makeSession(config));
}

void LauncherController::setEmailField(const QString& text)
{
    if (setField(m_emailField, text))
        emit emailFieldChanged();
}

void LauncherController::setPasswordField(const QString& text)
{
    if (setField(m_passwordField, text))
        emit passwordFieldChanged();
}

void LauncherController::setInviteField(const QString& text)
{
    if (setField(m_inviteField, text))
        emit inviteFieldChanged();
}

// ---- Messages

QString LauncherController::authError(const AppLocalizations& texts, AuthFailure failure)
{
    switch (failure) {
    case AuthFailure::invalidCredentials:
        return texts.authInvalidCredentials();
    case AuthFailure::invalidEmail:
        return texts.authInvalidEmail();
    case AuthFailure::weakPassword:
        return texts.authWeakPassword();
    case AuthFailure::emailTaken:
        return texts.authEmailTaken();
    case AuthFailure::invalidInvite:
        return texts.authInvalidInvite();
    case AuthFailure::tooManyAttempts:
        return texts.authTooManyAttempts();
    case AuthFailure::slowDown:
        return texts.authSlowDown();
    case AuthFailure::sessionExpired:
        return texts.authSessionExpired();
    case AuthFailure::unavailable:
        return texts.failureUnavailable();
    }
    return texts.failureUnavailable();
}

// The account failure comes first when both are set. An empty record gives the `unavailable` text
// too, so an empty result here cannot be used to mean that nothing failed; authErrorText() is
// empty without an account failure.
QString LauncherController::failure(const AppLocalizations& texts) const
{
    if (m_failure.auth)
        return authError(texts, *m_failure.auth);
    if (!m_failure.patch)
        return texts.failureUnavailable();
    switch (*m_failure.patch) {
    case PatchFailure::unauthorised:
        return texts.failureUnauthorised();
    case PatchFailure::corrupt:
        return texts.failureCorrupt();
    case PatchFailure::unsigned_:
        return texts.failureUnsigned();
    // Rounding up by integer division: 1,000,000 missing bytes give 1, and 1,000,001 give 2. A
    // count of 0 means the size is not known, so the text names no number.
    case PatchFailure::diskFull:
        // Megabytes as the progress line counts them, rounded up: freeing what it says is enough.
        return m_failure.spaceMissing > 0 ? texts.failureDiskSpaceNeeded((m_failure.spaceMissing + 999'999) / 1'000'000)
                                          : texts.failureDiskFull();
    case PatchFailure::unavailable:
    case PatchFailure::unsafePath:
        break;
    }
    return texts.failureUnavailable();
}

QString LauncherController::authErrorText() const
{
    return m_failure.auth ? authError(*m_texts, *m_failure.auth) : QString();
}

QString LauncherController::failureText() const
{
    return failure(*m_texts);
}

void LauncherController::showFailure(KeptFailure failure)
{
    change([&] {
        setFailure(failure);
        setStage(Stage::failed);
    });
}

// ---- Long flows

void LauncherController::start()
{
    if (m_started)
        return;
    m_started = true;
    qCInfo(controllerLog).noquote() << launcherLogLine(QString::fromUtf8(build::runningVersion));
    startLongFlow([this] { return resume(); });
}

void LauncherController::tryAgain()
{
    // The retry runs the whole of resume() again, but a configuration and session made by the
    // earlier attempt are reused.
    if (m_stage != Stage::failed)
        return;
    startLongFlow([this] { return resume(); });
}

void LauncherController::startLongFlow(Action flow)
{
    // Two flows must never work on one game folder (or one launcher bundle) at once.
    if (m_longFlow)
        return;
    // Set before the call, because a flow runs at once up to its first wait and may even finish
    // there. Setting it afterwards would overwrite the reset in runLongFlow() and block later
    // flows for good.
    m_longFlow = true;
    runLongFlow(std::move(flow));
}

QCoro::Task<void> LauncherController::runLongFlow(Action flow)
{
    QPointer<LauncherController> self(this);
    try {
        // `flow` is a by-value parameter, so the callable and its captures live in this
        // coroutine's frame until the flow has ended.
        auto running = flow();
        co_await std::move(running);
    } catch (...) {
        // A defect: it ends the flow and leaves the stage as it was, but must not lock out the next.
        logEscaped(controllerLog, "a long flow", std::current_exception());
        if (self)
            m_longFlow = false;
        throw;
    }
    if (self)
        m_longFlow = false;
}

std::shared_ptr<AccountSession> LauncherController::makeSession(const LauncherConfig& config)
{
    // A local copy: the default keychain store is not written back to m_parts, so each session
    // made without a given store gets its own.
    auto store = m_parts.secureStore;
    if (!store)
        store = std::make_shared<KeychainStore>(QString::fromUtf8(build::keychainAccount));
    auto session = std::make_shared<AccountSession>();
    session->http = makeHttpClient();
    // The client keeps using the HTTP client through a plain pointer. AccountSession declares
    // `http` before `client`, so the client is destroyed first; swapping those members would break
    // that.
    session->client = std::make_unique<AuthClient>(config.apiUrl, std::make_shared<SecureTokens>(store),
                                                   session->http.get(), m_parts.clock);
    session->client->setTransferLimit(m_parts.transferLimit);
    return session;
}

// ---- Start-up

int LauncherController::downloadsAtOnce() const
{
    return m_settings->parallelDownloadsOn() ? parallelDownloads : 1;
}

void LauncherController::logService()
{
    // The flag keeps a retry from writing the line again. It stays unset while there is no
    // configuration, so the line is not lost.
    if (m_saidService || !m_config)
        return;
    m_saidService = true;
    qCInfo(controllerLog).noquote() << serviceLogLine(m_config->apiUrl, m_settings->gameFolder(),
                                                      m_settings->isDefaultFolder(), downloadsAtOnce());
}

QCoro::Task<void> LauncherController::resume()
{
    QPointer<LauncherController> self(this);
    std::optional<KeptFailure> failure;
    try {
        // A load that throws leaves m_config empty, so the next attempt reads the file again.
        if (!m_config)
            setConfig(m_parts.config ? *m_parts.config : LauncherConfig::load(platform().configFile()));
        logService();
        const LauncherConfig config = *m_config;

        // The launcher's own update comes before any account work; a false answer ends start-up
        // here without changing the stage.
        auto checking = updateLauncher(config, false);
        const bool goOn = co_await std::move(checking);
        if (!self || !goOn)
            co_return;

        auto removing = SecureTokens::removeOldFile(m_settings->home());
        co_await std::move(removing);
        if (!self)
            co_return;

        if (!m_session)
            setSession(makeSession(config));
        const auto session = m_session;
        // World and news start before the sign-in is known and are not waited for, so they do not
        // depend on its outcome.
        m_world->watch();
        m_news->load(config.apiUrl);

        auto resuming = session->client->resume();
        const bool resumed = co_await std::move(resuming);
        if (!self)
            co_return;
        // update() catches its install and account failures itself, so they miss the catch below
        // and keep details such as the missing disk space.
        if (resumed) {
            auto updating = update();
            co_await std::move(updating);
            co_return;
        }
        auto asking = session->client->inviteRequired();
        const bool required = co_await std::move(asking);
        if (!self)
            co_return;
        // The invite answer is fetched before the stage changes, so the form appears with the
        // right fields from the start.
        change([&] {
            setInviteRequired(required);
            setStage(Stage::loggedOut);
            // The form starts untouched: a failure of an earlier start-up is not the form's to show.
            setFailure(KeptFailure{});
        });
    } catch (const Failure& caught) {
        // Narrowed for the start-up view: an account failure stays as it is, while an installer
        // failure such as `corrupt` turns into `unavailable`.
        failure = asStartUpFailure(keepFailure("starting up", caught));
    }
    // Only this failure is reported: one left from an earlier flow would be shown first otherwise.
    if (self && failure)
        showFailure(*failure);
}

} // namespace quenholt
