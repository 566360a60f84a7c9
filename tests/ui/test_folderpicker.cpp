// The program's folder picker over a real window and real folders: the launcher's own folder dialog,
// used where no file-chooser service runs on the session bus (what it picks, making a folder, the
// keyboard, names for screen readers).

#include "dialogfolderpicker.h"
#include "support/awaittask.h"
#include "ui/uisetup.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString useThisFolder = QStringLiteral("Use this folder");

bool portalDialogs = false;

// Picks with `picker` and keeps its answer in `into`, once there is one.
QCoro::Task<> pickInto(quenholt::host::DialogFolderPicker& picker, QString start,
                       std::optional<std::optional<QString>>& into)
{
    into = co_await picker.pickFolder(std::move(start), useThisFolder);
}

struct Scene {
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    quenholt::host::DialogFolderPicker picker;

    Scene()
    {
        quenholt::ui::prepareEngine(engine);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nWindow { width: 900; height: 640; visible: true }\n", QUrl());
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        picker.attach(&engine, window.get(), portalDialogs);
    }

    // The dialog once it is open.
    QObject* dialog() const { return window->findChild<QObject*>(QStringLiteral("folderPicker")); }
    QQuickItem* control(const QString& name) const
    {
        return dialog() ? dialog()->findChild<QQuickItem*>(name) : nullptr;
    }
    QString folderShown() const { return QDir::cleanPath(dialog()->property("currentFolder").toUrl().toLocalFile()); }
    // Enter on the control, given the focus first.
    void press(const QString& name) const
    {
        QQuickItem* item = control(name);
        QVERIFY2(item, qPrintable(name));
        item->forceActiveFocus();
        QVERIFY(item->hasActiveFocus());
        QTest::keyClick(window.get(), Qt::Key_Return);
    }
    void key(Qt::Key key) const { QTest::keyClick(window.get(), key); }
    void type(const QString& text) const
    {
        for (const QChar c : text)
            QTest::keyClick(window.get(), c.toLatin1());
    }
};

} // namespace

class TestFolderPicker : public QObject {
    Q_OBJECT

private slots:
    // Each row starts the dialog in a folder under Games (which holds Chosen, Chosen/Inner and the
    // empty Empty), takes the steps and expects the folder picked ("" when cancelled).
    void picks_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("picked");
        QTest::newRow("the folder shown") << "Games" << QStringList{"use"} << "Games";
        QTest::newRow("an empty folder") << "Games/Empty" << QStringList{"use"} << "Games/Empty";
        QTest::newRow("the folder shown after going up")
            << "Games/Chosen/Inner" << QStringList{"up", "use"} << "Games/Chosen";
        QTest::newRow("a sub-folder chosen in the list") << "Games" << QStringList{"down", "use"} << "Games/Chosen";
        QTest::newRow("a sub-folder gone into") << "Games" << QStringList{"down", "enter", "use"} << "Games/Chosen";
        QTest::newRow("a start folder not there yet") << "Games/Veldspire/Sub" << QStringList{"use"} << "Games";
        QTest::newRow("cancelled by its button") << "Games" << QStringList{"down", "cancel"} << "";
        QTest::newRow("cancelled by Esc") << "Games" << QStringList{"esc"} << "";
    }

    void picks()
    {
        QFETCH(QString, start);
        QFETCH(QStringList, steps);
        QFETCH(QString, picked);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Games/Chosen/Inner")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Games/Empty")));
        Scene scene;
        QVERIFY(scene.window);
        QVERIFY(QTest::qWaitForWindowExposed(scene.window.get()));

        auto picking = scene.picker.pickFolder(dir.filePath(start), useThisFolder);
        QTRY_VERIFY(scene.dialog());
        QObject* dialog = scene.dialog();
        // The launcher's own dialog: no file-chooser service runs here.
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Choose the game folder"));
        QCOMPARE(dialog->property("acceptLabel").toString(), useThisFolder);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QVERIFY(scene.folderShown().startsWith(dir.filePath(start.section('/', 0, 0))));

        for (const QString& step : steps) {
            if (step == QLatin1String("use"))
                scene.press(QStringLiteral("useButton"));
            else if (step == QLatin1String("cancel"))
                scene.press(QStringLiteral("cancelButton"));
            else if (step == QLatin1String("up"))
                scene.press(QStringLiteral("upButton"));
            else if (step == QLatin1String("esc"))
                scene.key(Qt::Key_Escape);
            else if (step == QLatin1String("down") || step == QLatin1String("enter")) {
                scene.control(QStringLiteral("folderList"))->forceActiveFocus();
                scene.key(step == QLatin1String("down") ? Qt::Key_Down : Qt::Key_Return);
            }
        }
        const auto outcome = quenholt::test::await(std::move(picking));
        QVERIFY(outcome.ok());
        QCOMPARE(outcome.value.value().value_or(QStringLiteral("(cancelled)")),
                 picked.isEmpty() ? QStringLiteral("(cancelled)") : dir.filePath(picked));
        QTRY_VERIFY(!scene.dialog());
    }

    // A new folder is made on the disk in the folder shown, shown, and picked by "Use this folder".
    void makesNewFolder()
    {
        QTemporaryDir dir;
        Scene scene;
        QVERIFY(QTest::qWaitForWindowExposed(scene.window.get()));
        auto picking = scene.picker.pickFolder(dir.path(), useThisFolder);
        QTRY_VERIFY(scene.dialog() && scene.dialog()->property("opened").toBool());

        scene.press(QStringLiteral("newFolderButton"));
        QTRY_VERIFY(scene.control(QStringLiteral("input"))->hasActiveFocus());
        scene.type(QStringLiteral(" Veldspire "));
        QTest::keyClick(scene.window.get(), Qt::Key_Return);
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("Veldspire"))).isDir());
        QCOMPARE(scene.folderShown(), dir.filePath(QStringLiteral("Veldspire")));

        scene.press(QStringLiteral("useButton"));
        const auto outcome = quenholt::test::await(std::move(picking));
        QVERIFY(outcome.ok());
        QCOMPARE(outcome.value.value(), std::optional<QString>(dir.filePath(QStringLiteral("Veldspire"))));
    }

    // Names that would leave the folder shown, or that are taken, make nothing and say why.
    void refusesNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("note");
        const QString bad = QStringLiteral("Give the folder a name without \"/\", other than \".\" or \"..\".");
        QTest::newRow("empty") << "" << bad;
        QTest::newRow("spaces only") << "   " << bad;
        QTest::newRow("a slash") << "/" << bad;
        QTest::newRow("a path") << "Sub/Deeper" << bad;
        QTest::newRow("up") << ".." << bad;
        QTest::newRow("here") << "." << bad;
        QTest::newRow("taken") << "Taken"
                               << "Something of that name is in this folder already.";
    }

    void refusesNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, note);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Games/Taken")));
        const QString games = dir.filePath(QStringLiteral("Games"));
        Scene scene;
        QVERIFY(QTest::qWaitForWindowExposed(scene.window.get()));
        auto picking = scene.picker.pickFolder(games, useThisFolder);
        QTRY_VERIFY(scene.dialog() && scene.dialog()->property("opened").toBool());

        scene.press(QStringLiteral("newFolderButton"));
        QTRY_VERIFY(scene.control(QStringLiteral("input"))->hasActiveFocus());
        scene.type(name);
        scene.press(QStringLiteral("makeFolderButton"));
        QCOMPARE(scene.dialog()->property("note").toString(), note);
        QCOMPARE(scene.folderShown(), games);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"Games"});
        QCOMPARE(QDir(games).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"Taken"});

        scene.key(Qt::Key_Escape);
        const auto outcome = quenholt::test::await(std::move(picking));
        QVERIFY(outcome.ok());
        QCOMPARE(outcome.value.value(), std::optional<QString>());
    }

    // What a screen reader tells of each control.
    void controlsNamed_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::newRow("up") << "upButton" << int(QAccessible::Button) << "Up one folder";
        QTest::newRow("list") << "folderList" << int(QAccessible::List) << "Folders in this folder";
        QTest::newRow("new folder") << "newFolderButton" << int(QAccessible::Button) << "New folder";
        QTest::newRow("name") << "input" << int(QAccessible::EditableText) << "Name of the new folder";
        QTest::newRow("make") << "makeFolderButton" << int(QAccessible::Button) << "Make folder";
        QTest::newRow("use") << "useButton" << int(QAccessible::Button) << "Use this folder";
        QTest::newRow("cancel") << "cancelButton" << int(QAccessible::Button) << "Cancel";
    }

    void controlsNamed()
    {
        QFETCH(QString, control);
        QFETCH(int, role);
        QFETCH(QString, name);
        QTemporaryDir dir;
        Scene scene;
        QVERIFY(QTest::qWaitForWindowExposed(scene.window.get()));
        auto picking = scene.picker.pickFolder(dir.path(), useThisFolder);
        QTRY_VERIFY(scene.dialog() && scene.dialog()->property("opened").toBool());
        QVERIFY(scene.dialog()->setProperty("making", true));

        QAccessibleInterface* item = QAccessible::queryAccessibleInterface(scene.control(control));
        QVERIFY(item);
        QCOMPARE(int(item->role()), role);
        QCOMPARE(item->text(QAccessible::Name), name);

        scene.key(Qt::Key_Escape);
        QVERIFY(quenholt::test::await(std::move(picking)).ok());
    }

    // Where the desktop's portal ran when the program started (tests/ui/run-with-fake-portal starts a
    // fake one that answers with a folder of its own), the desktop's chooser is asked for a folder, not
    // the launcher's dialog, and its answer is the folder picked.
    void desktopChooser()
    {
        const QString answer = qEnvironmentVariable("QUENHOLT_FAKE_PORTAL_ANSWER");
        if (answer.isEmpty())
            QSKIP("needs the fake desktop portal of run-with-fake-portal");
        QVERIFY(portalDialogs);
        std::optional<std::optional<QString>> picked;
        QTemporaryDir start;
        Scene scene;
        auto picking = pickInto(scene.picker, start.path(), picked);
        // The launcher's own dialog would wait for a player: that is a failure, not a hang.
        QTRY_VERIFY_WITH_TIMEOUT(picked || scene.control(QStringLiteral("useButton")), 30'000);
        QVERIFY2(picked, "the launcher's own dialog opened instead of the desktop's chooser");
        QCOMPARE(*picked, std::optional<QString>(QDir::cleanPath(answer)));
        QFile calls(qEnvironmentVariable("QUENHOLT_FAKE_PORTAL_CALLS"));
        QVERIFY(calls.open(QIODevice::ReadOnly));
        const QByteArray asked = calls.readAll();
        QCOMPARE(asked.count("OpenFile"), 1);
        QVERIFY2(asked.contains("directory=True"), asked.constData()); // a folder, not a file
    }

    // Without its window the picker answers "cancelled" at once.
    void noWindow()
    {
        quenholt::host::DialogFolderPicker picker;
        const auto outcome = quenholt::test::await(picker.pickFolder(QDir::tempPath(), useThisFolder));
        QVERIFY(outcome.ok());
        QCOMPARE(outcome.value.value(), std::optional<QString>());
    }
};

int main(int argc, char** argv)
{
    // As the program does: the toolkit's dialogs through the desktop portal where one answers.
    portalDialogs = quenholt::host::preferPortalDialogs();
    QGuiApplication app(argc, argv);
    TestFolderPicker test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_folderpicker.moc"
