#pragma once

// Start-up of the screen kit: the fonts, the application's look, and the engine's way to the
// Quenholt.Ui module (qrc:/qt/qml/Quenholt/Ui/, linked into the program).

class QGuiApplication;
class QQmlEngine;

namespace quenholt::ui {

// Registers the launcher's fonts from the resources. False when one of them can't be loaded.
bool registerFonts();

// The launcher's theme for the whole application: the page background, Barlow as the body font, amber
// as the accent and the text cursor, salmon red for errors; the controls' Basic style, which the
// kit's elements restyle. Call before the first window is made.
void applyTheme(QGuiApplication& application);

// Makes the module importable by `engine`, with the controller's state types (statetypes.h) in it, and
// gives the text entries and the pressable controls the screen kit's own accessibles
// (textinputaccessible.h, controlaccessible.h): on the desktop's accessibility bus an obscured entry
// keeps its text to itself, and a control has the role the QML gives it and is disabled when it is.
void prepareEngine(QQmlEngine& engine);

} // namespace quenholt::ui
