#pragma once

// What the kit's own accessibles (textinputaccessible.h, controlaccessible.h) share with Qt Quick's: how
// an item is found on the bus, where it is, and whether it is in sight.

#include <QAccessible>
#include <QAccessibleObject>
#include <QPointer>
#include <QRect>

class QObject;
class QQuickItem;

namespace quenholt::ui {

// The object behind the item's `Accessible` properties, or null. Qt Quick makes an item accessible
// exactly when it has one, and makes it the item's child.
QObject* accessibleAttached(QObject* item);

// Where `item` is on the screen, as Qt Quick's own accessibles say it (an item of no size takes its
// implicit size, then its parent's). Empty when it is not shown.
QRect screenRect(QQuickItem* item);

// The nearest accessible item above `item`, or its window when there is none below the content item.
QAccessibleInterface* accessibleParent(QQuickItem* item);

// Sets `invisible` when the item is not shown and `offscreen` when it lies outside its window.
void markVisibility(QQuickItem* item, QAccessible::State& state);

// The accessible of one Qt Quick item told as a whole: its parts (background, label, pictures,
// cursor) are not told apart from it, so it has no children. `attached` is the object behind the
// item's `Accessible` properties.
class LeafItemAccessible : public QAccessibleObject {
public:
    LeafItemAccessible(QQuickItem* item, QObject* attached);

    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

protected:
    QQuickItem* item() const;

    QPointer<QObject> m_attached;
};

} // namespace quenholt::ui
