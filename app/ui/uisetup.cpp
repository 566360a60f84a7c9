#include "ui/uisetup.h"

#include "ui/controlaccessible.h"
#include "ui/textinputaccessible.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QStringList>

// Registers the module's types; made by qt_add_qml_module. Taking its address keeps the module's
// registration in a program that links this static library.
void qml_register_types_Quenholt_Ui();

namespace quenholt::ui {

namespace {

const QColor page(0xff0a121c);
const QColor amber(0xfff4b247);
const QColor salmon(0xffee8b7c);
const QColor bright(0xffeef2f6);
const QColor muted(0xff9fb0c2);
const QColor fieldFill(0xff0c1521);
const QColor card(0xe00d1622);

} // namespace

bool registerFonts()
{
    static const bool loaded = [] {
        bool all = true;
        for (const char* name : {"barlow-latin-400-normal", "barlow-latin-600-normal", "barlow-latin-700-normal",
                                 "barlow-condensed-latin-400-normal", "barlow-condensed-latin-600-normal",
                                 "barlow-condensed-latin-700-normal"}) {
            const QString path =
                QStringLiteral(":/quenholt/assets/fonts/") + QLatin1String(name) + QStringLiteral(".woff2");
            all = QFontDatabase::addApplicationFont(path) >= 0 && all;
        }
        return all;
    }();
    return loaded;
}

void applyTheme(QGuiApplication& application)
{
    registerFonts();
    QFont body(QStringLiteral("Barlow"));
    body.setPixelSize(15);
    application.setFont(body);

    QPalette palette;
    palette.setColor(QPalette::Window, page);
    palette.setColor(QPalette::WindowText, bright);
    palette.setColor(QPalette::Base, fieldFill);
    palette.setColor(QPalette::AlternateBase, card);
    palette.setColor(QPalette::Text, bright);
    palette.setColor(QPalette::PlaceholderText, muted);
    palette.setColor(QPalette::Button, card);
    palette.setColor(QPalette::ButtonText, bright);
    palette.setColor(QPalette::BrightText, salmon);
    palette.setColor(QPalette::Highlight, amber);
    palette.setColor(QPalette::HighlightedText, page);
    palette.setColor(QPalette::Link, amber);
    palette.setColor(QPalette::ToolTipBase, card);
    palette.setColor(QPalette::ToolTipText, bright);
    palette.setColor(QPalette::Disabled, QPalette::Text, muted);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    application.setPalette(palette);

    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

void prepareEngine(QQmlEngine& engine)
{
    volatile auto registration = &qml_register_types_Quenholt_Ui;
    Q_UNUSED(registration);
    registerFonts();
    TextInputAccessible::install();
    ControlAccessible::install();
    if (!engine.importPathList().contains(QStringLiteral("qrc:/qt/qml")))
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

} // namespace quenholt::ui
