#pragma once

// A headless run for checking a build by eye: signs in with the e-mail address and password given on
// standard input (one line each; never on the command line), waits until the game is installed and
// ready, saves what the window shows and ends the program (0 when ready, 1 when the launcher failed
// or took longer than `limit`).

#include "controller/launchercontroller.h"

#include <QObject>
#include <QQuickWindow>
#include <QString>
#include <QTimer>

#include <chrono>

namespace quenholt::host {

class ScreenshotRun : public QObject {
    Q_OBJECT
public:
    ScreenshotRun(LauncherController* state, QQuickWindow* window, QString file, QString email, QString password,
                  std::chrono::milliseconds limit);

private:
    void onChanged();
    void signIn();
    void finish(int status);

    LauncherController* m_state;
    QQuickWindow* m_window;
    QString m_file;
    QString m_email;
    QString m_password;
    bool m_signedIn = false;
    bool m_finishing = false;
    bool m_playing = false;
    QTimer m_limit;
};

} // namespace quenholt::host
