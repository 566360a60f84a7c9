#pragma once

// The launcher's window: the size it opens at and the smallest it can be made, fitted to the part of
// the screen that windows may take. All in logical pixels (the desktop's scale applied), as
// QScreen::availableGeometry() gives them.

#include <QRect>
#include <QSize>

namespace quenholt::ui {

inline constexpr QSize openingWindowSize{1280, 800}; // on a screen with room for it
inline constexpr QSize smallestWindowSize{960, 600}; // the screen's layout holds from here up
// Left free of the available area around the window: its title bar and frame, and a desktop panel
// that the available area still counts (as some desktops report it).
inline constexpr QSize windowMargin{64, 80};

struct WindowGeometry {
    QRect place; // where the window's content goes, centred in the available area
    QSize minimum;
    friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// The opening size, or less where the area (less the margin) is smaller, but never below the smallest
// size unless that area itself is smaller.
WindowGeometry fitWindow(const QRect& available);

} // namespace quenholt::ui
