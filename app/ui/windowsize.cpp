/*
 * Shrinks the window's minimum and opening size to the available area, then centres it.
 */
#include "ui/windowsize.h"

namespace quenholt::ui {

WindowGeometry fitWindow(const QRect& available)
{
    if (available.isEmpty())
        return {QRect(QPoint(0, 0), openingWindowSize), smallestWindowSize};
    const QSize room = (available.size() - windowMargin).expandedTo(QSize(1, 1));
    const QSize minimum = smallestWindowSize.boundedTo(room);
    // An area of 1000x700 leaves room for 936x620: minimum 936x600, size 936x620, corner offset
    // 32, 40.
    const QSize size = openingWindowSize.boundedTo(room).expandedTo(minimum);
    const QPoint corner(available.x() + (available.width() - size.width()) / 2,
                        available.y() + (available.height() - size.height()) / 2);
    return {QRect(corner, size), minimum};
}

} // namespace quenholt::ui
