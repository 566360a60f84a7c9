#include "screenshotrun.h"

#include <QCoreApplication>
#include <QImage>

#include <cstdio>

namespace quenholt::host {

using Stage = LauncherController::Stage;

ScreenshotRun::ScreenshotRun(LauncherController* state, QQuickWindow* window, QString file, QString email,
                             QString password, std::chrono::milliseconds limit)
    : m_state(state)
    , m_window(window)
    , m_file(std::move(file))
    , m_email(std::move(email))
    , m_password(std::move(password))
{
    connect(m_state, &LauncherController::changed, this, &ScreenshotRun::onChanged);
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        std::fprintf(stderr, "The launcher was not ready in time.\n");
        finish(1);
    });
    m_limit.start(limit);
}

void ScreenshotRun::onChanged()
{
    if (m_playing && m_state->stage() == Stage::failed) {
        std::fprintf(stderr, "The game did not start: %s\n", qPrintable(m_state->failureText()));
        QCoreApplication::exit(1);
        return;
    }
    if (m_finishing)
        return;
    const Stage stage = m_state->stage();
    if (stage == Stage::loggedOut && !m_signedIn) {
        m_signedIn = true;
        signIn();
        return;
    }
    const bool signInRefused =
        stage == Stage::loggedOut && m_signedIn && !m_state->isBusy() && m_state->hasAuthFailure();
    if (stage == Stage::ready || stage == Stage::failed || signInRefused) {
        const int status = stage == Stage::ready ? 0 : 1;
        if (status != 0)
            std::fprintf(stderr, "The launcher did not get ready: %s\n",
                         qPrintable(signInRefused ? m_state->authErrorText() : m_state->failureText()));
        m_finishing = true;
        // A moment for the news pictures and the last redraw.
        QTimer::singleShot(2000, this, [this, status] { finish(status); });
    }
}

// The form takes a sign-in only once the start-up flow has ended; until then it is tried again.
void ScreenshotRun::signIn()
{
    if (!m_state->isBusy() && m_state->stage() == Stage::loggedOut) {
        m_state->setEmailField(m_email);
        m_state->setPasswordField(m_password);
        m_state->submit();
        if (m_state->isBusy()) { // taken
            m_password.clear();
            return;
        }
    }
    QTimer::singleShot(200, this, &ScreenshotRun::signIn);
}

void ScreenshotRun::finish(int status)
{
    const QImage image = m_window->grabWindow();
    if (image.isNull() || !image.save(m_file)) {
        std::fprintf(stderr, "Couldn't save the window's picture to %s\n", qPrintable(m_file));
        status = 1;
    }
    if (status != 0) {
        QCoreApplication::exit(status);
        return;
    }
    // Then Play, as a player would: the game starts and the launcher ends (or the game does not
    // start and the run fails).
    std::fprintf(stdout, "Saved the picture; pressing Play.\n");
    std::fflush(stdout);
    m_playing = true;
    m_state->play();
}

} // namespace quenholt::host
