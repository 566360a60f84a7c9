/*
 * Gives assistive technology its view of Qt Quick items that carry the role property. A factory
 * registered with QAccessible wraps such an item together with its attached object; other objects
 * get nullptr, which leaves them to the factories tried next. Names, descriptions and check marks
 * are read from the attached object, while role, focus, pressed state and progress values come
 * from the item itself. Nothing is cached here, so each query reads the properties as they are
 * then.
 */
#include "ui/controlaccessible.h"

#include "ui/quickaccessible.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace quenholt::ui {

namespace {

QAccessibleInterface* controlFactory(const QString& /*className*/, QObject* object)
{
    // Asked for each class of the object from the most derived up: the answer must come at the first.
    if (!object || object->metaObject()->indexOfProperty(ControlAccessible::roleProperty) < 0)
        return nullptr;
    auto* control = qobject_cast<QQuickItem*>(object);
    QObject* attached = accessibleAttached(object);
    if (!control || !attached)
        return nullptr;
    return new ControlAccessible(control, attached);
}

} // namespace

void ControlAccessible::install()
{
    // Tried before the factories installed earlier, Qt Quick's among them.
    QAccessible::installFactory(&controlFactory);
}

ControlAccessible::ControlAccessible(QQuickItem* control, QObject* attached)
    : LeafItemAccessible(control, attached)
{
}

// An attached object that is absent, or a property that is not set, gives an empty string.
QString ControlAccessible::attachedText(const char* name) const
{
    return m_attached ? m_attached->property(name).toString() : QString();
}

// The class is matched by name because Qt keeps QQuickAbstractButton's header private. Both
// actionNames() and doAction() depend on this test, so a disabled button offers no actions and
// performs none.
bool ControlAccessible::pressable() const
{
    return item()->inherits("QQuickAbstractButton") && item()->isEnabled();
}

bool ControlAccessible::attachedFlag(const char* name) const
{
    return m_attached && m_attached->property(name).toBool();
}

QString ControlAccessible::text(QAccessible::Text kind) const
{
    switch (kind) {
    case QAccessible::Name:
        return attachedText("name");
    case QAccessible::Description:
        return attachedText("description");
    default:
        return QString();
    }
}

void ControlAccessible::setText(QAccessible::Text /*kind*/, const QString& /*text*/) {}

QRect ControlAccessible::rect() const
{
    return screenRect(item());
}

QAccessible::Role ControlAccessible::role() const
{
    bool ok = false;
    // A value that does not convert to a number, or 0 (NoRole), falls back to Button; a property
    // holding QAccessible::CheckBox is reported as CheckBox.
    const int role = item()->property(roleProperty).toInt(&ok);
    return ok && role != QAccessible::NoRole ? QAccessible::Role(role) : QAccessible::Button;
}

QAccessible::State ControlAccessible::state() const
{
    QQuickItem* const item = this->item();
    QAccessible::State state;
    markVisibility(item, state);
    state.checkable = attachedFlag("checkable");
    state.checked = attachedFlag("checked");
    state.pressed = item->property("down").toBool();
    // A disabled control reports neither focusable nor focused, even if it is a tab stop.
    if (item->isEnabled()) {
        state.focusable = item->activeFocusOnTab();
        state.focused = item->hasActiveFocus();
    } else {
        state.disabled = true;
    }
    return state;
}

void* ControlAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    // The value methods below read progress bar properties, so other roles do not offer this
    // interface.
    if (type == QAccessible::ValueInterface && role() == QAccessible::ProgressBar)
        return static_cast<QAccessibleValueInterface*>(this);
    return nullptr;
}

QStringList ControlAccessible::actionNames() const
{
    if (!pressable())
        return {};
    return {role() == QAccessible::CheckBox ? toggleAction() : pressAction(), setFocusAction()};
}

void ControlAccessible::doAction(const QString& actionName)
{
    // Tested again here, since the control may have been disabled after a client read the action
    // names.
    if (!pressable())
        return;
    if (actionName == setFocusAction())
        item()->forceActiveFocus(Qt::OtherFocusReason);
    else if (actionName == pressAction() || actionName == toggleAction())
        QMetaObject::invokeMethod(item(), "clicked");
}

QStringList ControlAccessible::keyBindingsForAction(const QString& /*actionName*/) const
{
    return {};
}

QVariant ControlAccessible::currentValue() const
{
    return item()->property("value");
}

void ControlAccessible::setCurrentValue(const QVariant& /*value*/) {}

QVariant ControlAccessible::maximumValue() const
{
    return item()->property("maximumValue");
}

QVariant ControlAccessible::minimumValue() const
{
    return item()->property("minimumValue");
}

QVariant ControlAccessible::minimumStepSize() const
{
    return 0.0;
}

} // namespace quenholt::ui
