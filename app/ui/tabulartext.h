#pragma once

// One line of text whose figures all take the same width, so that a number that changes as it counts
// does not make the text around it jitter. The fonts carry proportional figures and Qt 6.4 can't ask
// a font for its tabular ones, so the figures are set here in cells of the widest figure's width.
// Cut at the right with "…" when the item is narrower than the text.

#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quenholt::ui {

class TabularText : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    // The text as drawn at the current width: the whole text, or a cut one ending in "…".
    Q_PROPERTY(QString shownText READ shownText NOTIFY shownTextChanged)

public:
    explicit TabularText(QQuickItem* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    QFont font() const { return m_font; }
    void setFont(const QFont& font);
    QString shownText() const { return m_shownText; }

    void paint(QPainter* painter) override;

signals:
    void textChanged();
    void colorChanged();
    void fontChanged();
    void shownTextChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    struct Piece {
        QString text;
        bool figure = false;
        qreal width = 0;
    };

    void relayout();
    QList<Piece> pieces(const QString& text) const;
    qreal widthOf(const QList<Piece>& pieces) const;

    QString m_text;
    QColor m_color = Qt::white;
    QFont m_font;
    QString m_shownText;
    QList<Piece> m_shown;
};

} // namespace quenholt::ui
