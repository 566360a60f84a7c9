#include "ui/announcer.h"

#include <QAccessible>

namespace quenholt::ui {

namespace {

// Only items that are on the bus: an event for another one would make Qt build it an accessible.
bool onTheBus(QQuickItem* item)
{
    return item && QAccessible::isActive() && QAccessible::queryAccessibleInterface(item);
}

} // namespace

void Announcer::alert(QQuickItem* item)
{
    if (!onTheBus(item))
        return;
    QAccessibleEvent shown(item, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    QAccessibleEvent alerted(item, QAccessible::Alert);
    QAccessible::updateAccessibility(&alerted);
    nameChanged(item);
}

void Announcer::nameChanged(QQuickItem* item)
{
    if (!onTheBus(item))
        return;
    QAccessibleEvent event(item, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void Announcer::valueChanged(QQuickItem* item, double value)
{
    if (!onTheBus(item))
        return;
    QAccessibleValueChangeEvent event(item, value);
    QAccessible::updateAccessibility(&event);
}

} // namespace quenholt::ui
