#pragma once

// The folder picker of the launcher's window: the toolkit's folder dialog (the desktop's own where the
// platform offers one), opened over the window and answered once.

#include "controller/seams.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QWindow>

namespace quenholt::host {

class DialogFolderPicker final : public FolderPicker {
public:
    // The engine the dialog is made in and the window it belongs to; until both are known, and after
    // either has gone, picking answers "cancelled".
    void attach(QQmlEngine* engine, QWindow* window)
    {
        m_engine = engine;
        m_window = window;
    }

    QCoro::Task<std::optional<QString>> pickFolder(QString startFolder, QString confirmText) override;

private:
    QPointer<QQmlEngine> m_engine;
    QPointer<QWindow> m_window;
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
