/*
 * Registers the controller, its parts and its lists as QML types without touching their classes.
 * Each struct is an empty carrier for macros: QML_FOREIGN points the registration at the real
 * class, and QML_NAMED_ELEMENT gives the name used in QML. Screens can thus name these types, yet
 * get their instances only from C++.
 */
#pragma once

// The controller as the screen's QML sees it: its types registered in Quenholt.Ui, made by the
// controller only. The controller itself knows nothing of QML; these declarations are its glue.

#include "controller/accountlists.h"
#include "controller/launchercontroller.h"

#include <QObject>
#include <QtQml/qqml.h>

namespace quenholt::ui {

// No LauncherControllerType needs to be made; Q_GADGET only gives moc a type to hang the
// registration on.
struct LauncherControllerType {
    Q_GADGET
    QML_FOREIGN(quenholt::LauncherController)
    QML_NAMED_ELEMENT(LauncherController)
    QML_UNCREATABLE("The host makes the launcher's controller.")
};

struct ProgressPartType {
    Q_GADGET
    QML_FOREIGN(quenholt::ProgressPart)
    QML_NAMED_ELEMENT(ProgressPart)
    QML_UNCREATABLE("A part of the launcher's controller.")
};

struct AccountPartType {
    Q_GADGET
    QML_FOREIGN(quenholt::AccountPart)
    QML_NAMED_ELEMENT(AccountPart)
    QML_UNCREATABLE("A part of the launcher's controller.")
};

struct WorldPartType {
    Q_GADGET
    QML_FOREIGN(quenholt::WorldPart)
    QML_NAMED_ELEMENT(WorldPart)
    QML_UNCREATABLE("A part of the launcher's controller.")
};

struct NewsPartType {
    Q_GADGET
    QML_FOREIGN(quenholt::NewsPart)
    QML_NAMED_ELEMENT(NewsPart)
    QML_UNCREATABLE("A part of the launcher's controller.")
};

struct SettingsPartType {
    Q_GADGET
    QML_FOREIGN(quenholt::SettingsPart)
    QML_NAMED_ELEMENT(SettingsPart)
    QML_UNCREATABLE("A part of the launcher's controller.")
};

// The string is what QML reports when a screen tries to create the type itself.
struct CharacterListType {
    Q_GADGET
    QML_FOREIGN(quenholt::CharacterList)
    QML_NAMED_ELEMENT(CharacterList)
    QML_UNCREATABLE("The account's characters, as the controller lists them.")
};

struct FriendListType {
    Q_GADGET
    QML_FOREIGN(quenholt::FriendList)
    QML_NAMED_ELEMENT(FriendList)
    QML_UNCREATABLE("The account's friends, as the controller lists them.")
};

} // namespace quenholt::ui
