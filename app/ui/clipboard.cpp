#include "ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace quenholt::ui {

void Clipboard::setText(const QString& text)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

QString Clipboard::text() const
{
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

} // namespace quenholt::ui
