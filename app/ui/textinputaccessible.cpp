/*
 * Tells the accessibility bus of a Qt Quick text input as one editable field. The factory wraps an
 * input that has an attached accessible object, and the wrapper then reads the input's properties
 * anew at each question, keeping no copy of the text. All text and offset answers go through
 * told(), which puts the mask in place of an obscured text, so a password's characters don't reach
 * the bus. The before, at and after queries share itemAround to find where a character, word or
 * sentence starts and ends.
 */
#include "ui/textinputaccessible.h"

#include "ui/quickaccessible.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace quenholt::ui {

namespace {

// TextInput.echoMode: Normal shows the text, NoEcho shows nothing, the password modes show the mask.
constexpr int echoNormal = 0;
constexpr int echoNone = 1;

// The input's class is private to Qt Quick, so it is tested by name and used as a QQuickItem. A
// null answer leaves the object to the other factories. The new accessible passes to QAccessible,
// which owns it.
QAccessibleInterface* textInputFactory(const QString& /*className*/, QObject* object)
{
    // Asked for each class of the object from the most derived up: the answer must come at the first.
    if (!object || !object->inherits("QQuickTextInput"))
        return nullptr;
    auto* input = qobject_cast<QQuickItem*>(object);
    QObject* attached = accessibleAttached(object);
    if (!input || !attached)
        return nullptr;
    return new TextInputAccessible(input, attached);
}

std::optional<QTextBoundaryFinder::BoundaryType> finderType(QAccessible::TextBoundaryType type)
{
    switch (type) {
    case QAccessible::CharBoundary:
        return QTextBoundaryFinder::Grapheme;
    case QAccessible::WordBoundary:
        return QTextBoundaryFinder::Word;
    case QAccessible::SentenceBoundary:
        return QTextBoundaryFinder::Sentence;
    default:
        return std::nullopt; // a line, a paragraph or no boundary: the whole text of the one line
    }
}

// The item of `type` that holds the character at `offset`, 0 <= offset < text.size(): [start, end). A
// word runs from the start of one word to the start of the next, the spaces after it included, as the
// bus's readers ask for words.
std::pair<int, int> itemAround(const QString& text, int offset, QAccessible::TextBoundaryType type)
{
    const auto kind = finderType(type);
    const int size = int(text.size());
    if (!kind)
        return {0, size};
    QTextBoundaryFinder finder(*kind, text);
    int start = 0;
    // The finder starts at 0, so the first boundary found is the end of the first item. For words,
    // a boundary that only ends a word is skipped, which keeps the spaces with the word before
    // them. In "ab cd" the boundaries are 2, 3 and 5: 2 is skipped, so offset 1 gives [0, 3) and
    // offset 4 gives [3, 5). The end of the text is never skipped, or the last word would have no
    // end.
    for (qsizetype found = finder.toNextBoundary(); found != -1 && found <= size; found = finder.toNextBoundary()) {
        const int next = int(found);
        if (*kind == QTextBoundaryFinder::Word && next < size &&
            !finder.boundaryReasons().testFlag(QTextBoundaryFinder::StartOfItem))
            continue;
        if (next > offset)
            return {start, next};
        start = next;
    }
    return {start, size};
}

void noItem(int* startOffset, int* endOffset)
{
    *startOffset = -1;
    *endOffset = -1;
}

// Writes both offsets without a test, so neither pointer may be null. An item whose start equals
// its end gives an empty string.
QString piece(const QString& text, std::pair<int, int> item, int* startOffset, int* endOffset)
{
    *startOffset = item.first;
    *endOffset = item.second;
    return text.mid(item.first, item.second - item.first);
}

} // namespace

void TextInputAccessible::install()
{
    // Tried before the factories installed earlier, Qt Quick's among them.
    QAccessible::installFactory(&textInputFactory);
}

TextInputAccessible::TextInputAccessible(QQuickItem* input, QObject* attached)
    : LeafItemAccessible(input, attached)
{
}

// True for each mode but Normal, the one that shows nothing included.
bool TextInputAccessible::obscured() const
{
    return item()->property("echoMode").toInt() != echoNormal;
}

QString TextInputAccessible::told() const
{
    QString text = item()->property("text").toString();
    if (!obscured())
        return text;
    if (item()->property("echoMode").toInt() == echoNone)
        return QString();
    const QString mask = item()->property("passwordCharacter").toString();
    // One mask character for each UTF-16 unit, so "abc" becomes three of them and the input's
    // caret and selection offsets still fit the text told. A bullet stands in when the input names
    // no mask.
    return QString(text.size(), mask.isEmpty() ? QChar(0x2022) : mask.front());
}

QString TextInputAccessible::text(QAccessible::Text kind) const
{
    switch (kind) {
    case QAccessible::Name: {
        const QString name = m_attached ? m_attached->property("name").toString() : QString();
        // The name set through `Accessible` wins; the input's own label property serves only when
        // that is empty or the attached object is gone.
        return name.isEmpty() ? item()->property(labelProperty).toString() : name;
    }
    case QAccessible::Description:
        return m_attached ? m_attached->property("description").toString() : QString();
    case QAccessible::Value:
        return told();
    default:
        return QString();
    }
}

void TextInputAccessible::setText(QAccessible::Text kind, const QString& text)
{
    // Sets the input's real text, not the mask that told() would give back. Other kinds are
    // ignored, since name and description belong to the QML.
    if (kind == QAccessible::Value)
        item()->setProperty("text", text);
}

QRect TextInputAccessible::rect() const
{
    return screenRect(item());
}

QAccessible::Role TextInputAccessible::role() const
{
    const int role = m_attached ? m_attached->property("role").toInt() : 0;
    // NoRole is 0, so an unset role and a missing attached object both end as editable text.
    return role == QAccessible::NoRole ? QAccessible::EditableText : QAccessible::Role(role);
}

QAccessible::State TextInputAccessible::state() const
{
    QQuickItem* const item = this->item();
    QAccessible::State state;
    if (m_attached) {
        state.editable = m_attached->property("editable").toBool();
        state.readOnly = m_attached->property("readOnly").toBool();
        state.multiLine = m_attached->property("multiLine").toBool();
        state.selectable = m_attached->property("selectable").toBool();
        state.selectableText = m_attached->property("selectableText").toBool();
        state.searchEdit = m_attached->property("searchEdit").toBool();
    }
    // From here on the input itself is asked, after the attached flags. The order matters for
    // readOnly, which is true when either source says so, and for focusable, which a disabled
    // input takes back at the end.
    markVisibility(item, state);
    state.focusable = true;
    state.focused = item->hasActiveFocus();
    state.passwordEdit = obscured();
    state.readOnly = state.readOnly || item->property("readOnly").toBool();
    if (!item->isEnabled()) {
        state.focusable = false;
        state.disabled = true;
    }
    return state;
}

void* TextInputAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Each interface is a separate base with its own address inside the object. The caller gets a
    // void pointer, so the cast to the exact base has to happen here.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
}

QStringList TextInputAccessible::actionNames() const
{
    // Built on state(), so a disabled input offers no action.
    return state().focusable ? QStringList{setFocusAction()} : QStringList();
}

void TextInputAccessible::doAction(const QString& actionName)
{
    if (actionName == setFocusAction())
        item()->forceActiveFocus();
}

QStringList TextInputAccessible::keyBindingsForAction(const QString& /*actionName*/) const
{
    return {};
}

void TextInputAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    // A text input has one selection at most, at index 0. Other indexes get the empty range 0 to
    // 0.
    if (selectionIndex == 0) {
        *startOffset = item()->property("selectionStart").toInt();
        *endOffset = item()->property("selectionEnd").toInt();
    } else {
        *startOffset = 0;
        *endOffset = 0;
    }
}

int TextInputAccessible::selectionCount() const
{
    return item()->property("selectionStart").toInt() != item()->property("selectionEnd").toInt() ? 1 : 0;
}

// As with Qt Quick's own entries, the selection is the person's to make, not the bus's.
void TextInputAccessible::addSelection(int /*startOffset*/, int /*endOffset*/) {}
void TextInputAccessible::removeSelection(int /*selectionIndex*/) {}
void TextInputAccessible::setSelection(int /*selectionIndex*/, int /*startOffset*/, int /*endOffset*/) {}

int TextInputAccessible::cursorPosition() const
{
    return item()->property("cursorPosition").toInt();
}

void TextInputAccessible::setCursorPosition(int position)
{
    item()->setProperty("cursorPosition", position);
}

QString TextInputAccessible::text(int startOffset, int endOffset) const
{
    // The start is held within the text and the end between start and the text's size. On "hello",
    // (-5, 2) gives "he", and the reversed (4, 2) gives an empty string.
    const QString shown = told();
    const int start = std::clamp(startOffset, 0, int(shown.size()));
    const int end = std::clamp(endOffset, start, int(shown.size()));
    return shown.mid(start, end - start);
}

// Offsets as the bus gives them: -1 is the end of the text and -2 the caret. At the end of the text
// there is no item; the item before it is the last one.
QString TextInputAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                          int* endOffset) const
{
    const QString shown = told();
    const int size = int(shown.size());
    offset = offset == -1 ? size : offset == -2 ? cursorPosition() : offset;
    // The caret counts in the real text, so when nothing is shown (NoEcho) it can lie beyond the
    // empty text told; that also ends here.
    if (offset < 0 || offset > size || size == 0) {
        noItem(startOffset, endOffset);
        return QString();
    }
    // itemAround needs a character at the offset, and the end has none: the answer is an empty
    // piece placed at the end.
    if (offset == size)
        return piece(shown, {size, size}, startOffset, endOffset);
    return piece(shown, itemAround(shown, offset, boundaryType), startOffset, endOffset);
}

QString TextInputAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                              int* endOffset) const
{
    const QString shown = told();
    const int size = int(shown.size());
    offset = offset == -1 ? size : offset == -2 ? cursorPosition() : offset;
    if (offset < 0 || offset > size) {
        noItem(startOffset, endOffset);
        return QString();
    }
    // Finds where the current item starts, then takes the item that holds the character just
    // before it. For words in "ab cd", offset 4 lies in the item starting at 3, so the one around
    // 2 is told: "ab " with its space. At the end of the text the start is the size itself, which
    // makes the last item the answer.
    const int start = offset == size ? size : itemAround(shown, offset, boundaryType).first;
    // Nothing lies before the first item. An empty text ends here too, its size being 0.
    if (start == 0) {
        noItem(startOffset, endOffset);
        return QString();
    }
    return piece(shown, itemAround(shown, start - 1, boundaryType), startOffset, endOffset);
}

QString TextInputAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                             int* endOffset) const
{
    const QString shown = told();
    const int size = int(shown.size());
    offset = offset == -1 ? size : offset == -2 ? cursorPosition() : offset;
    // Unlike the query before an offset, this one also refuses the end of the text, as nothing can
    // follow it.
    if (offset < 0 || offset >= size) {
        noItem(startOffset, endOffset);
        return QString();
    }
    // The end of one item is the start of the next: for words in "ab cd", offset 1 ends at 3 and
    // gives "cd", while offset 4 ends at 5, the size, and gives no item.
    const int end = itemAround(shown, offset, boundaryType).second;
    if (end >= size) {
        noItem(startOffset, endOffset);
        return QString();
    }
    return piece(shown, itemAround(shown, end, boundaryType), startOffset, endOffset);
}

int TextInputAccessible::characterCount() const
{
    // Counts the text told, so it is 0 when the input shows nothing.
    return int(told().size());
}

QRect TextInputAccessible::characterRect(int /*offset*/) const
{
    // Character positions are not told: the rectangle is empty, and offsetAtPoint answers -1 for
    // each point.
    return QRect();
}

int TextInputAccessible::offsetAtPoint(const QPoint& /*point*/) const
{
    return -1;
}

void TextInputAccessible::scrollToSubstring(int /*startIndex*/, int /*endIndex*/) {}

// Describes the whole text as a single run without attributes, whatever the offset.
QString TextInputAccessible::attributes(int /*offset*/, int* startOffset, int* endOffset) const
{
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
}

} // namespace quenholt::ui
