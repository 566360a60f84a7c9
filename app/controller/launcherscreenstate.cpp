/*
 * Carries the launcher from start-up to the sign-in form, the game update or the failed view, and
 * turns changes of its fields into signals for the screen. A flow goes through startLongFlow,
 * awaits its requests, then alters fields inside change(), which ends in redraw(). That compares
 * the fields with the values last announced, so an unchanged value sends no signal of its own. The
 * world timer, set going by resume() once an account session exists, refreshes the world line and
 * the friends beside the flows. A coroutine may outlive this object, so it checks a QPointer after
 * a wait before it touches members.
 */
#include "controller/launcherscreenstate.h"

#include "account/keychainstore.h"
#include "account/securetokens.h"
#include "buildconstants.h"
#include "common/http.h"
#include "common/log.h"
#include "common/url.h"
#include "controller/log.h"
#include "installer/patcher.h"
#include "l10n/applocalizations.h"
#include "l10n/ratetexts.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMetaEnum>
#include <QVariantMap>

namespace quenholt {

namespace {

// A platform that is not owned: the running system's, which lives as long as the program.
std::shared_ptr<LauncherPlatform> systemPlatform()
{
    // The empty deleter matters: the pointer refers to an object this code did not allocate, and
    // the default deleter would destroy it when the last copy goes.
    return std::shared_ptr<LauncherPlatform>(&LauncherPlatform::current(), [](LauncherPlatform*) {});
}

} // namespace

// Missing parts are filled in first, since the clock below is taken from m_parts.time. The
// snapshot needs m_texts, because it includes the failure text.
LauncherScreenState::LauncherScreenState(ControllerParts parts, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_texts(lookupAppLocalizations(QLocale(QLocale::English)))
{
    if (!m_parts.time)
        m_parts.time = realTime();
    if (!m_parts.processes)
        m_parts.processes = realProcessStarter();
    // A key given directly in the self-updater's options wins; the general one only fills the gap.
    if (!m_parts.selfUpdater.releaseKey)
        m_parts.selfUpdater.releaseKey = m_parts.releaseKey;
    m_progressClock = m_parts.time->stopwatch();
    // The starting values count as already announced, so the first redraw() signals only what has
    // moved since construction.
    m_shown = shownNow();
    m_progress = new ProgressState(*this);
    m_account = new AccountState(*this);
    m_worldLine = new WorldState(*this);
    m_newsFeed = new NewsState(*this);
    m_settings = new SettingsState(*this);
}

LauncherScreenState::~LauncherScreenState()
{
    m_worldTimer.reset();
    m_ticker.reset();
    // The running download stops; its flow then finds the state gone and changes nothing.
    if (m_runningPatcher)
        m_runningPatcher->close();
    m_newsClient.reset();
}

// ---- Derived values

LauncherPlatform& LauncherScreenState::platform()
{
    // Choosing at first use means the running system's platform is not asked for when the parts
    // bring their own.
    if (!m_platform)
        m_platform = m_parts.platform ? m_parts.platform : systemPlatform();
    return *m_platform;
}

void LauncherScreenState::logStage() const
{
    qCInfo(controllerLog).noquote() << "stage" << QMetaEnum::fromType<Stage>().valueToKey(int(m_stage));
}

// The manifest is represented by its version alone: replacing it with another of the same version
// announces nothing, while going from none to one with an empty version still does.
LauncherScreenState::Shown LauncherScreenState::shownNow() const
{
    return Shown{{m_stage, m_stageBeforeSettings},
                 m_busy,
                 {m_registering, m_inviteRequired},
                 {m_authFailure, failureText()},
                 m_manifest ? std::optional(m_manifest->version) : std::nullopt,
                 m_cannotSelfUpdate,
                 {hasConfig(), hasAuth()}};
}

// The whole snapshot is brought up to date before the first signal goes out. A handler that causes
// another change step therefore compares with current values, and does not announce the same move
// twice.
void LauncherScreenState::redraw()
{
    const Shown now = shownNow();
    const bool stageMoved = replaceShown(m_shown.stage, now.stage);
    const bool busyMoved = replaceShown(m_shown.busy, now.busy);
    const bool formMoved = replaceShown(m_shown.form, now.form);
    const bool failureMoved = replaceShown(m_shown.failure, now.failure);
    const bool manifestMoved = replaceShown(m_shown.gameVersion, now.gameVersion);
    const bool selfUpdateMoved = replaceShown(m_shown.cannotSelfUpdate, now.cannotSelfUpdate);
    const bool serviceMoved = replaceShown(m_shown.service, now.service);
    if (stageMoved)
        emit stageChanged();
    if (busyMoved)
        emit busyChanged();
    if (formMoved)
        emit formChanged();
    if (failureMoved)
        emit failureChanged();
    if (manifestMoved)
        emit manifestChanged();
    if (selfUpdateMoved)
        emit cannotSelfUpdateChanged();
    if (serviceMoved)
        emit serviceChanged();
    // The parts publish after the state's own signals and before changed(), so a listener to
    // changed() finds the individual values already announced.
    m_progress->publish();
    m_account->publish();
    m_worldLine->publish();
    m_newsFeed->publish();
    m_settings->publish();
    emit changed();
}

void LauncherScreenState::setEmailField(const QString& text)
{
    // Setting the text already held emits nothing, which ends the loop when an input writes back
    // the value it was just given.
    if (replaceShown(m_emailField, text))
        emit emailFieldChanged();
}

void LauncherScreenState::setPasswordField(const QString& text)
{
    if (replaceShown(m_passwordField, text))
        emit passwordFieldChanged();
}

void LauncherScreenState::setInviteField(const QString& text)
{
    if (replaceShown(m_inviteField, text))
        emit inviteFieldChanged();
}

QString LauncherScreenState::home() const
{
    // The cast is needed because platform() fills m_platform at first use, although the answer
    // looks constant from outside.
    return const_cast<LauncherScreenState*>(this)->platform().home();
}

QString LauncherScreenState::launcherFolder() const
{
    return const_cast<LauncherScreenState*>(this)->platform().launcherFolder();
}

QString LauncherScreenState::settingsFile() const
{
    return QDir(home()).filePath(QStringLiteral("settings.json"));
}

const LauncherSettings& LauncherScreenState::launcherSettings() const
{
    // The file is read once and the result kept in a mutable member. A later edit of the file goes
    // unnoticed for as long as m_loadedSettings holds a value.
    if (!m_loadedSettings)
        m_loadedSettings = LauncherSettings::load(settingsFile());
    return *m_loadedSettings;
}

QString LauncherScreenState::defaultGameFolder() const
{
    return QDir(home()).filePath(QStringLiteral("Game"));
}

QString LauncherScreenState::gameFolder() const
{
    return launcherSettings().folderOr(defaultGameFolder());
}

bool LauncherScreenState::parallelDownloadsOn() const
{
    return launcherSettings().parallelDownloads;
}

bool LauncherScreenState::isSignedIn() const
{
    // The stage decides, not m_session: the account client exists from start-up on, even while the
    // sign-in form is shown. Checking and downloading do not count as signed in, so
    // refreshFriends() asks nothing during them.
    return m_stage == Stage::ready || m_stage == Stage::notYetHere || m_stage == Stage::settings;
}

// ---- Messages

QString LauncherScreenState::authError(const AppLocalizations& texts, AuthFailure failure)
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
    // Reached only by a value outside the listed ones; the switch has no default, so a compiler
    // can point out an enumerator that was forgotten.
    return texts.failureUnavailable();
}

QString LauncherScreenState::failure(const AppLocalizations& texts) const
{
    if (m_authFailure)
        return authError(texts, *m_authFailure);
    // With no failure kept at all the general text is returned, so failureText() has a message
    // even then, whereas authErrorText() is empty.
    if (!m_patchFailure)
        return texts.failureUnavailable();
    switch (*m_patchFailure) {
    case PatchFailure::unauthorised:
        return texts.failureUnauthorised();
    case PatchFailure::corrupt:
        return texts.failureCorrupt();
    case PatchFailure::unsigned_:
        return texts.failureUnsigned();
    // For 1'500'001 missing bytes the sum is 2'500'000 and the division gives 2; a single missing
    // byte gives 1. Zero means the amount is not known and selects the text without a number.
    case PatchFailure::diskFull:
        // Megabytes as the progress line counts them, rounded up: freeing what it says is enough.
        return m_spaceMissing > 0 ? texts.failureDiskSpaceNeeded((m_spaceMissing + 999'999) / 1'000'000)
                                  : texts.failureDiskFull();
    case PatchFailure::unavailable:
    case PatchFailure::unsafePath:
        break;
    }
    return texts.failureUnavailable();
}

QString LauncherScreenState::authErrorText() const
{
    return m_authFailure ? authError(*m_texts, *m_authFailure) : QString();
}

QString LauncherScreenState::failureText() const
{
    return failure(*m_texts);
}

QString LauncherScreenState::rateText() const
{
    return describeRate(*m_texts, m_estimate.bytesPerSecond, m_estimate.timeLeft);
}

// ---- Actions of the screen

void LauncherScreenState::start()
{
    if (m_started)
        return;
    m_started = true;
    startLongFlow([this] { return resume(); });
}

void LauncherScreenState::tryAgain()
{
    if (m_stage != Stage::failed)
        return;
    startLongFlow([this] { return resume(); });
}

void LauncherScreenState::play()
{
    // Ready alone is not enough: the manifest, the account client and the configuration must be
    // there too, or the press is ignored.
    if (m_stage != Stage::ready || !m_manifest || !m_session || !m_config)
        return;
    startLongFlow([this] { return playGame(); });
}

void LauncherScreenState::startLongFlow(Action flow)
{
    // Two flows must never work on one game folder (or one launcher bundle) at once.
    if (m_longFlow)
        return;
    // Set before the flow is called, because a QCoro task runs at once up to its first wait;
    // anything that flow triggers on the way already finds the lock taken.
    m_longFlow = true;
    runLongFlow(std::move(flow));
}

QCoro::Task<void> LauncherScreenState::runLongFlow(Action flow)
{
    QPointer<LauncherScreenState> self(this);
    try {
        auto running = flow();
        co_await std::move(running);
    } catch (...) {
        // A defect: it ends the flow and leaves the stage as it was, but must not lock out the next.
        logEscaped(controllerLog, "a long flow", std::current_exception());
        // The state may have been destroyed during the wait, so even the flag is written only
        // after this check.
        if (self)
            m_longFlow = false;
        throw;
    }
    if (self)
        m_longFlow = false;
}

std::shared_ptr<LauncherScreenState::AccountSession> LauncherScreenState::makeSession(const LauncherConfig& config)
{
    // Builds an account client without resuming a session. It is handed a plain pointer to the
    // HTTP client, so both live in one AccountSession, where the client is declared last and thus
    // destroyed first.
    auto store = m_parts.secureStore;
    if (!store)
        store = std::make_shared<KeychainStore>(QString::fromUtf8(build::keychainAccount));
    auto session = std::make_shared<AccountSession>();
    session->http = makeHttpClient();
    session->client = std::make_unique<AuthClient>(config.apiUrl, std::make_shared<SecureTokens>(store),
                                                   session->http.get(), m_parts.clock);
    session->client->setTransferLimit(m_parts.transferLimit);
    return session;
}

// ---- Start-up

QCoro::Task<void> LauncherScreenState::resume()
{
    QPointer<LauncherScreenState> self(this);
    std::optional<AuthFailure> authFailure;
    bool otherFailure = false;
    try {
        // Kept after the first success, so "Try again" does not read the file again. If loading
        // throws, m_config stays empty and the next attempt loads afresh.
        if (!m_config)
            m_config = m_parts.config ? *m_parts.config : LauncherConfig::load(platform().configFile());
        const LauncherConfig config = *m_config;

        auto checking = updateLauncher(config, false);
        const bool goOn = co_await std::move(checking);
        // On a refusal start-up ends here and leaves the stage as updateLauncher() left it.
        if (!self || !goOn)
            co_return;

        auto removing = SecureTokens::removeOldFile(home());
        co_await std::move(removing);
        if (!self)
            co_return;

        // A client from an earlier attempt is reused; replacing it would make refreshFriends()
        // drop answers still on their way to the old one.
        if (!m_session)
            m_session = makeSession(config);
        // This copy keeps the client and its HTTP client alive across the waits below, even if the
        // state goes away meanwhile.
        const auto session = m_session;
        // Must follow the making of the session, since the first refresh asks through m_session at
        // once. Neither this nor the news is awaited, so a slow answer there does not hold up
        // signing in.
        watchWorld();
        loadNews(config);

        auto resuming = session->client->resume();
        const bool resumed = co_await std::move(resuming);
        if (!self)
            co_return;
        if (resumed) {
            // Still inside the try block: a Failure that escapes the update is reported by the
            // handlers below like one of start-up itself.
            auto updating = update();
            co_await std::move(updating);
            co_return;
        }
        // Asked before the form appears, so that the form and its invite requirement arrive in one
        // change step.
        auto asking = session->client->inviteRequired();
        const bool required = co_await std::move(asking);
        if (!self)
            co_return;
        change([&] {
            m_inviteRequired = required;
            m_stage = Stage::loggedOut;
            // The form starts untouched: a failure of an earlier start-up is not the form's to show.
            m_authFailure.reset();
            m_patchFailure.reset();
        });
    } catch (const AuthException& e) {
        logCaught(controllerLog, "starting up", e);
        authFailure = e.failure;
    } catch (const Failure& caught) {
        // A Failure without an account reason is shown as PatchFailure::unavailable. Exceptions of
        // other kinds pass on to runLongFlow(), which logs them and leaves the stage alone.
        logCaught(controllerLog, "starting up", caught);
        otherFailure = true;
    }
    if (!self || (!authFailure && !otherFailure))
        co_return;
    // Only this failure is reported: one left from an earlier flow would be shown first otherwise.
    showFailure(authFailure, authFailure ? std::nullopt : std::optional(PatchFailure::unavailable));
}

void LauncherScreenState::showFailure(std::optional<AuthFailure> auth, std::optional<PatchFailure> patch,
                                      std::int64_t spaceMissing)
{
    // The four fields are replaced together. A caller that gives no spaceMissing resets it to 0,
    // so an amount from an earlier full disk cannot appear in a later message.
    change([&] {
        m_authFailure = auth;
        m_patchFailure = patch;
        m_spaceMissing = spaceMissing;
        m_stage = Stage::failed;
    });
}

// ---- Account data and the background refreshes

QCoro::Task<LauncherScreenState::AccountData> LauncherScreenState::account(std::shared_ptr<AccountSession> session)
{
    // All four run at once; each is awaited to its end before the answers are used.
    auto inviteRequest = session->client->myInvite();
    auto emailRequest = session->client->email();
    auto charactersRequest = session->client->characters();
    auto gameDataRequest = session->client->gameData();
    AccountData data;
    bool failed = false;
    // Each answer has its own try block, so one failure does not skip the waits that follow.
    try {
        data.invite = co_await std::move(inviteRequest);
    } catch (const Failure& caught) {
        logCaught(controllerLog, "fetching the invite", caught);
        failed = true;
    }
    try {
        data.email = co_await std::move(emailRequest);
    } catch (const Failure& caught) {
        logCaught(controllerLog, "fetching the e-mail address", caught);
        failed = true;
    }
    try {
        data.characters = co_await std::move(charactersRequest);
    } catch (const Failure& caught) {
        logCaught(controllerLog, "fetching the characters", caught);
        failed = true;
    }
    try {
        data.gameData = co_await std::move(gameDataRequest);
    } catch (const Failure& caught) {
        logCaught(controllerLog, "fetching the game data", caught);
        failed = true;
    }
    // The data is all or nothing: if just the e-mail request fails, the other three answers are
    // discarded too, and the caller sees unavailable whatever the cause was.
    if (failed)
        throw AuthException(AuthFailure::unavailable);
    co_return data;
}

QCoro::Task<void> LauncherScreenState::refreshFriends()
{
    if (!isSignedIn() || !m_session)
        co_return;
    QPointer<LauncherScreenState> self(this);
    // Serves twice: it holds the client during the request, and afterwards tells whether m_session
    // is still the one that was asked.
    const auto asked = m_session;
    std::optional<std::vector<Friend>> list;
    try {
        auto request = asked->client->friends();
        list = co_await std::move(request);
    } catch (const Failure& caught) {
        logCaught(controllerLog, "refreshing the friends", caught);
        co_return; // the list shown stays
    }
    // An answer for a client that has been replaced, or that comes after the player left the
    // signed-in stages, is dropped.
    if (!self || !list || !isSignedIn() || m_session != asked)
        co_return;
    change([&] { m_friends = std::move(list); });
}

void LauncherScreenState::watchWorld()
{
    // A repeated start-up finds the timer running and adds no second one.
    if (m_worldTimer)
        return;
    refreshWorld();
    QPointer<LauncherScreenState> self(this);
    // The first refresh has just been started above; the next follows after worldPeriod, 30
    // seconds.
    m_worldTimer = m_parts.time->every(worldPeriod, [self] {
        if (!self)
            return;
        self->refreshWorld();
        // The check is repeated because a refresh can emit signals before it returns, and a
        // handler might destroy the state. The news is asked for again on each tick only while the
        // list is empty.
        if (self && self->m_news.isEmpty() && self->m_config)
            self->loadNews(*self->m_config);
    });
}

QCoro::Task<void> LauncherScreenState::refreshWorld()
{
    QPointer<LauncherScreenState> self(this);
    // If question 4 is still open when question 5 starts, the counter stands at 5, and the late
    // answer to 4 no longer matches.
    const std::uint64_t asked = ++m_worldAsked;
    std::optional<WorldStatus> world;
    // Without a session world stays empty and the step below clears the line, unlike a caught
    // failure, which leaves it.
    if (const auto session = m_session) {
        try {
            auto request = session->client->world();
            world = co_await std::move(request);
        } catch (const Failure& caught) {
            logCaught(controllerLog, "refreshing the world line", caught);
            co_return; // an answer of the wrong shape: the line shown stays
        }
    }
    // An answer that comes after a later refresh was started is dropped: answers can arrive out of
    // order (a slow one to the previous tick after the next tick's), and the latest question decides.
    if (!self || asked != m_worldAsked)
        co_return;
    change([&] { m_world = world; });
    // Friends have no timer of their own here: they follow a world answer that was accepted, so a
    // failed or outdated one skips them as well.
    auto friends = refreshFriends();
    co_await std::move(friends);
}

// The configuration is taken by value, because the coroutine may still run after the caller's copy
// is gone.
QCoro::Task<void> LauncherScreenState::loadNews(LauncherConfig config)
{
    QPointer<LauncherScreenState> self(this);
    if (!m_newsClient)
        m_newsClient = makeHttpClient();
    auto fetching = fetchNews(m_newsClient.get(), config.apiUrl);
    QList<NewsPost> posts = co_await std::move(fetching);
    // An empty result leaves the posts shown in place; if there were none, the world timer's next
    // tick tries again.
    if (!self || posts.isEmpty())
        co_return;
    change([&] { m_news = std::move(posts); });
}

} // namespace quenholt
