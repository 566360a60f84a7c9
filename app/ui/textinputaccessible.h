#pragma once

// What the desktop's accessibility bus learns of a one-line text entry (a QML TextInput or TextField):
// Qt Quick's own account of one, with two faults of Qt 6.4 mended.
//
// - Qt tells any client of the bus the text of an obscured entry (a password) in clear, through the
//   entry's value and its text interface. Here an obscured entry tells its text as one mask character
//   per character typed, like the dots on the screen; it is still a password field to the bus.
// - Qt gives an obscured entry no accessible name, whatever its `Accessible.name` says. Here it is named
//   by `Accessible.name` or, where Qt hides that, by the entry's `accessibleLabel` property (a string
//   property the QML declares on the entry).
//
// Everything else is as Qt Quick tells it: role, states, place on the screen, focus, the caret, the
// focus action. The text interface's reads by character, word and line are this class's own, since
// Qt 6.4's never returns for a word at the end of the text.

#include "ui/quickaccessible.h"

#include <QAccessibleObject>
#include <QPointer>

class QQuickItem;

namespace quenholt::ui {

class TextInputAccessible final : public LeafItemAccessible,
                                  public QAccessibleActionInterface,
                                  public QAccessibleTextInterface {
public:
    // The entry's property that names it when Qt hides its `Accessible.name`.
    static constexpr const char* labelProperty = "accessibleLabel";

    // Makes this the accessible of every text entry that Qt Quick makes accessible. Later calls do
    // nothing. Call before the first window is shown.
    static void install();

    TextInputAccessible(QQuickItem* input, QObject* attached);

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

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    bool obscured() const;
    // The text as the bus is told it: the entry's text, or as many mask characters when obscured.
    QString told() const;
};

} // namespace quenholt::ui
