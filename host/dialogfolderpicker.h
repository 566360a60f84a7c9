#pragma once

// The folder picker of the launcher's window. Where the desktop runs a file-chooser service (the
// desktop portal on the session bus), the toolkit's folder dialog, which then is the desktop's own
// chooser; otherwise the launcher's own folder dialog in its theme (FolderChooser.qml). Which one is
// decided at every picking, by asking the bus (and by what it answered at start). Opened over the window and answered
// once.

#include "controller/seams.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QWindow>

#include <optional>

namespace quenholt::host {

// Lets the toolkit's dialogs go through the desktop portal: chooses the toolkit's portal platform
// theme, unless the person running the program chose a theme of their own. Call before the
// application object is made. True when the portal theme is in effect.
bool preferPortalDialogs();

// Whether a file-chooser service answers on the session bus.
QCoro::Task<bool> fileChooserServiceAnswers();

class DialogFolderPicker final : public FolderPicker {
public:
    // The engine the dialog is made in and the window it belongs to; until both are known, and after
    // either has gone, picking answers "cancelled". `portalDialogs`: what preferPortalDialogs() said.
    // The desktop's chooser is used only where the service answered both when the window was attached
    // (about when the toolkit asked) and at the picking.
    void attach(QQmlEngine* engine, QWindow* window, bool portalDialogs);

    QCoro::Task<std::optional<QString>> pickFolder(QString startFolder, QString confirmText) override;

private:
    QPointer<QQmlEngine> m_engine;
    QPointer<QWindow> m_window;
    // Whether the service answered when the window was attached: asked then, awaited at the first picking.
    QCoro::Task<bool> serviceAnsweredAtStart();

    bool m_portalDialogs = false;
    std::optional<QCoro::Task<bool>> m_serviceAtStart;
    std::optional<bool> m_answerAtStart;
};

// Tells when one dialog has been answered.
class DialogAnswer : public QObject {
    Q_OBJECT

public:
    bool accepted = false;

public slots:
    void accept()
    {
        accepted = true;
        emit answered();
    }
    void reject() { emit answered(); }

signals:
    void answered();
};

} // namespace quenholt::host
