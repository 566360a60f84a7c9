#pragma once

// Tells the desktop's accessibility bus of changes a screen reader should speak, which Qt 6.4's QML has
// no way to post: an error that appears, a text that changes where it stands, a progress bar's new value.

#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace quenholt::ui {

class Announcer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // `item` (an accessible item whose name is its text) shows an error: an alert for it, as the
    // appearance of an alert message, and its name as changed.
    Q_INVOKABLE void alert(QQuickItem* item);
    // `item`'s accessible name has changed.
    Q_INVOKABLE void nameChanged(QQuickItem* item);
    // `item`, a progress bar, shows `value`.
    Q_INVOKABLE void valueChanged(QQuickItem* item, double value);
};

} // namespace quenholt::ui
