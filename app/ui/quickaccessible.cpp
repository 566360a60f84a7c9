/*
 * Answers the questions about place, parent and visibility that the kit's accessibles share. The
 * free functions work on a bare item, and LeafItemAccessible wraps one item, passing window and
 * parent on to it and telling of no children. markVisibility builds on screenRect, so an empty
 * rectangle there also decides the state flags.
 */
#include "ui/quickaccessible.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace quenholt::ui {

QObject* accessibleAttached(QObject* item)
{
    // The class is private to Qt Quick, so it is known by its name in the meta-object and not by a
    // cast.
    for (QObject* child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached"))
            return child;
    }
    return nullptr;
}

QRect screenRect(QQuickItem* item)
{
    if (!item->window() || !item->isVisible() || qFuzzyIsNull(item->opacity()))
        return QRect();
    QSize size(int(item->width()), int(item->height()));
    if (size.isEmpty()) {
        size = QSize(int(item->implicitWidth()), int(item->implicitHeight()));
        if (size.isEmpty() && item->parentItem())
            size = QSize(int(item->parentItem()->width()), int(item->parentItem()->height()));
    }
    const QPoint at = item->window()->mapToGlobal(item->mapToScene(QPointF(0, 0)).toPoint());
    return QRect(at, size);
}

QAccessibleInterface* accessibleParent(QQuickItem* item)
{
    QQuickWindow* window = item->window();
    QQuickItem* content = window ? window->contentItem() : nullptr;
    // Items without an accessible are passed over. The walk stops at the content item, for which
    // the window answers.
    for (QQuickItem* above = item->parentItem(); above && above != content; above = above->parentItem()) {
        if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(above))
            return accessible;
    }
    return window ? QAccessible::queryAccessibleInterface(window) : nullptr;
}

void markVisibility(QQuickItem* item, QAccessible::State& state)
{
    QQuickWindow* window = item->window();
    const QRect shown = screenRect(item);
    const QRect view = window ? QRect(window->mapToGlobal(QPoint(0, 0)), window->size()) : QRect();
    // Without a window the view is null, and the test ends before window is used.
    if (view.isNull() || shown.isNull() || !window->isVisible() || !item->isVisible() || qFuzzyIsNull(item->opacity()))
        state.invisible = true;
    // An empty rectangle meets nothing, so an item that is not shown is marked offscreen as well
    // as invisible.
    if (!view.intersects(shown))
        state.offscreen = true;
}

LeafItemAccessible::LeafItemAccessible(QQuickItem* item, QObject* attached)
    : QAccessibleObject(item)
    , m_attached(attached)
{
}

QQuickItem* LeafItemAccessible::item() const
{
    // The constructor takes only a QQuickItem, which is why the static cast holds.
    return static_cast<QQuickItem*>(object());
}

QWindow* LeafItemAccessible::window() const
{
    return item()->window();
}

QAccessibleInterface* LeafItemAccessible::parent() const
{
    return accessibleParent(item());
}

QAccessibleInterface* LeafItemAccessible::child(int /*index*/) const
{
    return nullptr;
}

int LeafItemAccessible::childCount() const
{
    return 0;
}

int LeafItemAccessible::indexOfChild(const QAccessibleInterface* /*child*/) const
{
    return -1;
}

QAccessibleInterface* LeafItemAccessible::childAt(int /*x*/, int /*y*/) const
{
    return nullptr;
}

} // namespace quenholt::ui
