#pragma once

// What the desktop's accessibility bus learns of the kit's pressable controls (ActionButton and what is
// built on it: buttons, links, the check box row, news cards, the copy button) and of its progress bar,
// with three faults of Qt 6.4's account of a Qt Quick item mended.
//
// - Qt replaces the role the QML gives a control (`Accessible.role`) with the control's own (a push
//   button) as soon as accessibility is on: a link or a check box is told as a push button. Here the
//   role is the control's `accessibleRole` property (an int property the QML declares on the control,
//   one of Accessible's roles).
// - Qt tells a disabled control as enabled. Here a control is disabled on the bus exactly when it is
//   disabled on the screen (`enabled`), and then it offers no action.
// - Qt gives an item in the progress bar's role no value. Here a progress bar tells its `value`,
//   `minimumValue` and `maximumValue` properties.
//
// The name, description, checkable and checked states come from the control's `Accessible` properties;
// pressing or toggling a control over the bus is a click.

#include "ui/quickaccessible.h"

#include <QAccessibleObject>
#include <QPointer>

class QQuickItem;

namespace quenholt::ui {

class ControlAccessible final : public LeafItemAccessible,
                                public QAccessibleActionInterface,
                                public QAccessibleValueInterface {
public:
    // The control's property that holds its role.
    static constexpr const char* roleProperty = "accessibleRole";

    // Makes this the accessible of every Qt Quick item that declares `accessibleRole`. Later calls do
    // nothing. Call before the first window is shown.
    static void install();

    ControlAccessible(QQuickItem* control, QObject* attached);

    // QAccessibleInterface
    QString text(QAccessible::Text kind) const override;
    void setText(QAccessible::Text kind, const QString& text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleActionInterface
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    // QAccessibleValueInterface (a progress bar's, which the bus can only read)
    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

private:
    bool pressable() const;
    QString attachedText(const char* name) const;
    bool attachedFlag(const char* name) const;
};

} // namespace quenholt::ui
