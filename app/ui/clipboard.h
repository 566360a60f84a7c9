#pragma once

// The system clipboard for QML, which has no way of its own to put a given text there.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quenholt::ui {

class Clipboard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Puts `text` on the clipboard as plain text; done when this returns.
    Q_INVOKABLE void setText(const QString& text);
    Q_INVOKABLE QString text() const;
};

} // namespace quenholt::ui
