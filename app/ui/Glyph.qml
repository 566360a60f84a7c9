import QtQuick
import Quenholt.Ui

// A small line icon drawn in `color`: "copy", "check", "chevronLeft" or "chevronRight".
Canvas {
    id: glyph

    property string kind: "copy"
    property color color: Theme.muted
    property real lineWidth: 1.6

    implicitWidth: 16
    implicitHeight: 16
    onKindChanged: requestPaint()
    onColorChanged: requestPaint()

    onPaint: {
        const c = getContext("2d");
        c.reset();
        c.strokeStyle = glyph.color;
        c.lineWidth = glyph.lineWidth;
        c.lineCap = "round";
        c.lineJoin = "round";
        const w = width, h = height;
        c.beginPath();
        if (kind === "check") {
            c.moveTo(w * 0.18, h * 0.53);
            c.lineTo(w * 0.41, h * 0.76);
            c.lineTo(w * 0.84, h * 0.27);
        } else if (kind === "chevronLeft") {
            c.moveTo(w * 0.62, h * 0.2);
            c.lineTo(w * 0.34, h * 0.5);
            c.lineTo(w * 0.62, h * 0.8);
        } else if (kind === "chevronRight") {
            c.moveTo(w * 0.38, h * 0.2);
            c.lineTo(w * 0.66, h * 0.5);
            c.lineTo(w * 0.38, h * 0.8);
        } else {
            // Two overlapping sheets: the back one shows only where the front one does not cover it.
            const r = w * 0.1;
            c.roundedRect(w * 0.34, h * 0.1, w * 0.54, h * 0.6, r, r);
            c.moveTo(w * 0.24, h * 0.3);
            c.lineTo(w * 0.16, h * 0.3);
            c.lineTo(w * 0.12, h * 0.34);
            c.lineTo(w * 0.12, h * 0.86);
            c.lineTo(w * 0.16, h * 0.9);
            c.lineTo(w * 0.62, h * 0.9);
            c.lineTo(w * 0.66, h * 0.86);
            c.lineTo(w * 0.66, h * 0.8);
        }
        c.stroke();
    }
}
