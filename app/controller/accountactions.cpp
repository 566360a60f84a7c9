/*
 * Signs the player in or registers them, switches the form between the two, and signs them out.
 * The network actions run as coroutines through startLongFlow(), which admits one at a time, and a
 * successful sign-in continues into update() within the same flow. After an await, a QPointer to
 * this object is tested before a member is touched.
 */
#include "controller/launcherscreenstate.h"

#include "common/log.h"
#include "controller/log.h"

namespace quenholt {

void LauncherScreenState::submit()
{
    if (m_busy || m_stage != Stage::loggedOut || !m_session)
        return;
    startLongFlow([this] { return submitFlow(); });
}

QCoro::Task<void> LauncherScreenState::submitFlow()
{
    QPointer<LauncherScreenState> self(this);
    change([&] {
        m_busy = true;
        m_authFailure.reset();
    });
    // This copy keeps the session and its client alive while a request is suspended, even if the
    // screen state is destroyed meanwhile.
    const auto session = m_session;
    const QString email = m_emailField.trimmed();
    // The password and the invite code go as typed.
    const QString password = m_passwordField;
    const QString invite = m_inviteField;
    std::optional<AuthFailure> failure;
    try {
        if (m_registering) {
            auto registering = session->client->register_(email, password, invite);
            co_await std::move(registering);
        } else {
            auto signingIn = session->client->logIn(email, password);
            co_await std::move(signingIn);
        }
        if (!self)
            co_return;
        m_passwordField.clear();
        auto updating = update();
        co_await std::move(updating);
    } catch (const AuthException& e) {
        logCaught(controllerLog, "signing in", e);
        failure = e.failure;
    } catch (const Failure& caught) {
        logCaught(controllerLog, "signing in", caught);
        failure = AuthFailure::unavailable;
    }
    if (!self)
        co_return;
    change([&] {
        // Assigned only on failure: update() may have stored a failure of its own in
        // m_authFailure, and an unconditional assignment would erase it.
        if (failure)
            m_authFailure = failure;
        m_busy = false;
    });
}

void LauncherScreenState::toggleRegistering()
{
    // The form keeps its mode while a submission runs, so a failure shown afterwards belongs to
    // the mode that was sent.
    if (m_busy)
        return;
    change([&] {
        m_registering = !m_registering;
        m_authFailure.reset();
    });
}

void LauncherScreenState::logOut()
{
    if ((m_stage != Stage::ready && m_stage != Stage::notYetHere) || !m_session)
        return;
    startLongFlow([this] { return logOutFlow(); });
}

QCoro::Task<void> LauncherScreenState::logOutFlow()
{
    QPointer<LauncherScreenState> self(this);
    const auto session = m_session;
    bool required = true;
    try {
        auto loggingOut = session->client->logOut();
        co_await std::move(loggingOut);
    } catch (const AuthException& e) {
        logCaught(controllerLog, "signing out", e);
        if (self)
            showFailure(e.failure, std::nullopt);
        co_return;
    } catch (const Failure& caught) {
        logCaught(controllerLog, "signing out", caught);
        co_return; // an answer of the wrong shape: the stage stays
    }
    if (!self)
        co_return;
    try {
        auto asking = session->client->inviteRequired();
        required = co_await std::move(asking);
    } catch (const Failure& caught) {
        logCaught(controllerLog, "asking whether an invite is required", caught);
        co_return;
    }
    if (!self)
        co_return;
    // The account data goes in the same change that leaves the signed-in stages. A friends request
    // that answers while the form is shown then finds isSignedIn() false and drops its list.
    change([&] {
        m_manifest.reset();
        m_invite.reset();
        m_email.reset();
        m_characters.reset();
        m_friends.reset();
        m_inviteRequired = required;
        m_stage = Stage::loggedOut;
    });
}

} // namespace quenholt
