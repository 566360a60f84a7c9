#include "ui/tabulartext.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quenholt::ui {

namespace {

const QString ellipsis = QStringLiteral("…");

bool isFigure(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

TabularText::TabularText(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    relayout();
}

void TabularText::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    relayout();
    emit textChanged();
}

void TabularText::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
    emit colorChanged();
}

void TabularText::setFont(const QFont& font)
{
    if (font == m_font)
        return;
    m_font = font;
    relayout();
    emit fontChanged();
}

// Runs of ordinary characters keep their kerning; every figure is a piece of its own in a fixed cell.
QList<TabularText::Piece> TabularText::pieces(const QString& text) const
{
    const QFontMetricsF metrics(m_font);
    qreal cell = 0;
    for (char c = '0'; c <= '9'; ++c)
        cell = std::max(cell, metrics.horizontalAdvance(QLatin1Char(c)));
    QList<Piece> result;
    for (const QChar c : text) {
        if (isFigure(c)) {
            result.append({QString(c), true, cell});
        } else if (!result.isEmpty() && !result.last().figure) {
            result.last().text += c;
        } else {
            result.append({QString(c), false, 0});
        }
    }
    for (Piece& piece : result) {
        if (!piece.figure)
            piece.width = metrics.horizontalAdvance(piece.text);
    }
    return result;
}

qreal TabularText::widthOf(const QList<Piece>& pieces) const
{
    qreal sum = 0;
    for (const Piece& piece : pieces)
        sum += piece.width;
    return sum;
}

void TabularText::relayout()
{
    const QFontMetricsF metrics(m_font);
    QList<Piece> all = pieces(m_text);
    const qreal fullWidth = widthOf(all);
    setImplicitWidth(std::ceil(fullWidth));
    setImplicitHeight(std::ceil(metrics.height()));

    QString shown = m_text;
    // Before the item has a width of its own it shows everything; once narrower than the text, it cuts.
    if (width() > 0 && fullWidth > width() + 0.5) {
        const qreal room = width() - metrics.horizontalAdvance(ellipsis);
        QString kept = m_text;
        while (!kept.isEmpty() && widthOf(pieces(kept)) > room)
            kept.chop(1);
        shown = kept.trimmed() + ellipsis;
        all = pieces(shown);
    }
    m_shown = all;
    if (shown != m_shownText) {
        m_shownText = shown;
        emit shownTextChanged();
    }
    update();
}

void TabularText::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width())
        relayout();
}

void TabularText::paint(QPainter* painter)
{
    const QFontMetricsF metrics(m_font);
    painter->setFont(m_font);
    painter->setPen(m_color);
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    qreal x = 0;
    for (const Piece& piece : m_shown) {
        if (piece.figure)
            painter->drawText(QPointF(x + (piece.width - metrics.horizontalAdvance(piece.text)) / 2, baseline),
                              piece.text);
        else
            painter->drawText(QPointF(x, baseline), piece.text);
        x += piece.width;
    }
}

} // namespace quenholt::ui
