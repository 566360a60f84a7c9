/*
 * Signs the player in, registers a new account and logs out, in coroutines that wait for the
 * service between changes to the controller's state. The entry points check the stage and the
 * session before they start a flow, and the flow then works on its own copy of m_session, so a
 * replacement during a wait does not switch clients halfway. Since the controller may be destroyed
 * during a wait, a flow holds a QPointer to it and tests that once a wait has succeeded.
 */
#include "controller/launchercontroller.h"

#include "controller/log.h"

#include <QPointer>

namespace quenholt {

void LauncherController::submit()
{
    if (m_busy || m_stage != Stage::loggedOut || !m_session)
        return;
    startLongFlow([this] { return submitFlow(); });
}

QCoro::Task<void> LauncherController::submitFlow()
{
    QPointer<LauncherController> self(this);
    change([&] {
        setBusy(true);
        setFailure(m_failure.withAuth(std::nullopt));
    });
    const auto session = m_session;
    const QString email = m_emailField.trimmed();
    // The password and the invite code go as typed.
    const QString password = m_passwordField;
    const QString invite = m_inviteField;
    const bool registering = m_registering;
    std::optional<AuthFailure> failure;
    try {
        if (registering) {
            // This task hides the flag of the same name inside this block only; the log line and
            // the catch below read the flag.
            auto registering = session->client->register_(email, password, invite);
            co_await std::move(registering);
        } else {
            auto signingIn = session->client->logIn(email, password);
            co_await std::move(signingIn);
        }
        if (!self)
            co_return;
        qCInfo(controllerLog) << (registering ? "registered: the new account is signed in" : "signed in");
        // Cleared only after the service has accepted it, so a refused attempt leaves the typed
        // password in place for another try.
        setPasswordField(QString());
        // Still inside the try: a Failure from update() also becomes this attempt's failure.
        auto updating = update();
        co_await std::move(updating);
    } catch (const Failure& caught) {
        // A failure without an auth kind counts as unavailable, so the change below has something
        // to set for each Failure caught.
        failure =
            keepFailure(registering ? "registering" : "signing in", caught).auth.value_or(AuthFailure::unavailable);
    }
    if (!self)
        co_return;
    change([&] {
        if (failure)
            setFailure(m_failure.withAuth(failure));
        setBusy(false);
    });
}

void LauncherController::toggleRegistering()
{
    if (m_busy)
        return;
    change([&] {
        setRegistering(!m_registering);
        setFailure(m_failure.withAuth(std::nullopt));
    });
}

void LauncherController::logOut()
{
    if ((m_stage != Stage::ready && m_stage != Stage::notYetHere) || !m_session)
        return;
    startLongFlow([this] { return logOutFlow(); });
}

QCoro::Task<void> LauncherController::logOutFlow()
{
    QPointer<LauncherController> self(this);
    const auto session = m_session;
    bool required = true;
    qCInfo(controllerLog) << "logging out";
    try {
        auto loggingOut = session->client->logOut();
        co_await std::move(loggingOut);
    } catch (const Failure& caught) {
        const KeptFailure kept = keepFailure("logging out", caught);
        // An answer of the wrong shape: the stage stays.
        if (self && kept.auth)
            showFailure(kept);
        co_return;
    }
    qCInfo(controllerLog) << "logged out";
    if (!self)
        co_return;
    try {
        auto asking = session->client->inviteRequired();
        required = co_await std::move(asking);
    } catch (const Failure& caught) {
        keepFailure("asking whether an invite is required", caught);
        co_return;
    }
    if (!self)
        co_return;
    // The account's data go in the same change as the stage, which is set last.
    change([&] {
        setManifest(std::nullopt);
        m_account->forget();
        setInviteRequired(required);
        setStage(Stage::loggedOut);
    });
}

} // namespace quenholt
