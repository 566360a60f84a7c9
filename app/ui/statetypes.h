#pragma once

// The controller's state as the screen's QML sees it: its types registered in Quenholt.Ui, made by
// the controller only. The controller itself knows nothing of QML; these declarations are its glue.

#include "controller/launcherscreenstate.h"
#include "controller/screengroups.h"

#include <QObject>
#include <QtQml/qqml.h>

namespace quenholt::ui {

struct LauncherScreenStateType {
    Q_GADGET
    QML_FOREIGN(quenholt::LauncherScreenState)
    QML_NAMED_ELEMENT(LauncherScreenState)
    QML_UNCREATABLE("The host makes the launcher's state.")
};

struct ProgressStateType {
    Q_GADGET
    QML_FOREIGN(quenholt::ProgressState)
    QML_NAMED_ELEMENT(ProgressState)
    QML_UNCREATABLE("A part of the launcher's state.")
};

struct AccountStateType {
    Q_GADGET
    QML_FOREIGN(quenholt::AccountState)
    QML_NAMED_ELEMENT(AccountState)
    QML_UNCREATABLE("A part of the launcher's state.")
};

struct WorldStateType {
    Q_GADGET
    QML_FOREIGN(quenholt::WorldState)
    QML_NAMED_ELEMENT(WorldState)
    QML_UNCREATABLE("A part of the launcher's state.")
};

struct NewsStateType {
    Q_GADGET
    QML_FOREIGN(quenholt::NewsState)
    QML_NAMED_ELEMENT(NewsState)
    QML_UNCREATABLE("A part of the launcher's state.")
};

struct SettingsStateType {
    Q_GADGET
    QML_FOREIGN(quenholt::SettingsState)
    QML_NAMED_ELEMENT(SettingsState)
    QML_UNCREATABLE("A part of the launcher's state.")
};

} // namespace quenholt::ui
