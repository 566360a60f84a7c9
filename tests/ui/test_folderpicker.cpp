// The program's folder picker: the toolkit's folder dialog over a real window, opened where the
// launcher asks, with its confirm text, and answered with the folder picked or nothing.

#include "dialogfolderpicker.h"
#include "support/awaittask.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

struct Scene {
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    quenholt::host::DialogFolderPicker picker;

    Scene()
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nWindow { width: 900; height: 640; visible: true }\n", QUrl());
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        picker.attach(&engine, window.get());
    }

    // The dialog once it is open.
    QObject* dialog() const { return window->findChild<QObject*>(QStringLiteral("folderPicker")); }
};

} // namespace

class TestFolderPicker : public QObject {
    Q_OBJECT

private slots:
    void picksOrCancels_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("picked") << true;
        QTest::newRow("cancelled") << false;
    }

    void picksOrCancels()
    {
        QFETCH(bool, accept);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Games/Chosen")));
        Scene scene;
        QVERIFY(scene.window);
        QVERIFY(QTest::qWaitForWindowExposed(scene.window.get()));

        // The start folder does not exist yet: the dialog opens in the nearest one that does.
        auto picking =
            scene.picker.pickFolder(dir.filePath(QStringLiteral("Games/Veldspire")), QStringLiteral("Use this folder"));
        QTRY_VERIFY(scene.dialog());
        QObject* dialog = scene.dialog();
        QCOMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(dir.filePath(QStringLiteral("Games"))));
        QCOMPARE(dialog->property("acceptLabel").toString(), QStringLiteral("Use this folder"));
        QTRY_VERIFY(dialog->property("visible").toBool());

        if (accept) {
            QVERIFY(dialog->setProperty("selectedFolder",
                                        QUrl::fromLocalFile(dir.filePath(QStringLiteral("Games/Chosen")))));
            QMetaObject::invokeMethod(dialog, "accept");
        } else {
            QMetaObject::invokeMethod(dialog, "reject");
        }
        const auto outcome = quenholt::test::await(std::move(picking));
        QVERIFY(outcome.ok());
        if (accept)
            QCOMPARE(outcome.value.value(), std::optional<QString>(dir.filePath(QStringLiteral("Games/Chosen"))));
        else
            QCOMPARE(outcome.value.value(), std::optional<QString>());
        QTRY_VERIFY(!scene.dialog());
    }

    // Without its window the picker answers "cancelled" at once.
    void noWindow()
    {
        quenholt::host::DialogFolderPicker picker;
        const auto outcome =
            quenholt::test::await(picker.pickFolder(QDir::tempPath(), QStringLiteral("Use this folder")));
        QVERIFY(outcome.ok());
        QCOMPARE(outcome.value.value(), std::optional<QString>());
    }
};

QTEST_MAIN(TestFolderPicker)

#include "test_folderpicker.moc"
