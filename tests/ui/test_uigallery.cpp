// The whole frame with every element, drawn as the launcher draws it: each scene is grabbed from a real
// window and saved to ui-gallery/ in the working folder, and checked for the parts a person sees first.

#include "uitesting.h"

#include <QDir>
#include <QImage>
#include <QTest>

using quenholt::test::Stage;

namespace {

// The share of pixels in `area` that are within a few steps of `colour`.
double shareOf(const QImage& image, QRect area, QColor colour)
{
    qint64 near = 0;
    qint64 all = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            ++all;
            if (std::abs(pixel.red() - colour.red()) <= 12 && std::abs(pixel.green() - colour.green()) <= 12 &&
                std::abs(pixel.blue() - colour.blue()) <= 12)
                ++near;
        }
    }
    return all == 0 ? 0 : double(near) / double(all);
}

} // namespace

class TestUiGallery : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quenholt::ui::applyTheme(*qGuiApp); }

    void scene_data()
    {
        QTest::addColumn<QString>("scene");
        for (const char* scene : {"game", "login", "settings", "failed"})
            QTest::newRow(scene) << QString::fromLatin1(scene);
    }

    void scene()
    {
        QFETCH(QString, scene);
        Stage stage;
        const QByteArray source = QUrl::fromLocalFile(QStringLiteral(QUENHOLT_GALLERY_QML)).toString().toUtf8();
        QVERIFY(stage.show("Loader { anchors.fill: parent; Component.onCompleted: setSource(\"" + source +
                               "\", {scene: \"" + scene.toUtf8() + "\"}) }",
                           QSize(1280, 800)));
        // The game view shows its copy line just after a copy, with the confirmation and its tooltip.
        if (QQuickItem* copy = stage.find(QStringLiteral("copyButton"))) {
            stage.click(copy);
            auto* tooltip = copy->findChild<QObject*>(QStringLiteral("tooltip"));
            QVERIFY(tooltip);
            // Shown once its delay has passed.
            QTRY_VERIFY(tooltip->property("opened").toBool());
        }
        QVERIFY(stage.settle());
        const QImage image = stage.window->grabWindow();
        QCOMPARE(image.size(), QSize(1280, 800));
        QVERIFY2(stage.warnings.isEmpty(), qPrintable(stage.warnings.join('\n')));

        const QString folder = QDir::current().filePath(QStringLiteral("ui-gallery"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(image.save(folder + QLatin1Char('/') + scene + QStringLiteral(".png")));

        // The logo is amber at the top of the left panel; the page around it is the page colour.
        QVERIFY(shareOf(image, QRect(40, 40, 340, 110), QColor(0xf4, 0xb2, 0x47)) > 0.1);
        QVERIFY(shareOf(image, QRect(0, 0, 30, 800), QColor(0x0a, 0x12, 0x1c)) > 0.99);
        // The night sky on the right is not one flat colour.
        QVERIFY(shareOf(image, QRect(700, 20, 500, 300), image.pixelColor(900, 150)) < 0.9);
    }
};

QTEST_MAIN(TestUiGallery)

#include "test_uigallery.moc"
