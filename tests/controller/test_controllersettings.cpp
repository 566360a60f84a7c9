// The settings view through the controller: opening and leaving it, moving the game to another
// folder (or back to the default one), the download switch, opening the game folder, and one
// action at a time.

#include "controllertesting.h"

#include "l10n/applocalizations.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace quenholt;
using namespace quenholt::test;

// Drives the settings view of a LauncherController built on a ControllerFixture, and checks what
// the player sees, what reaches the settings file and what lies in the folders. init and cleanup
// run around every data row, so no row sees another's files or settings. A test scripts the
// fixture first (the picker's answer, a canned server answer, a blocked settings file), then
// starts an action on the controller. Actions end asynchronously, so a wait comes before the
// checks on their result.
class TestControllerSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<ControllerFixture> f;
    // Built from the fixture's parts and watched by the recorder, so it is declared between the
    // two: members are destroyed in reverse order, the recorder first and the fixture last.
    std::unique_ptr<LauncherController> state;
    std::unique_ptr<StageRecorder> recorder;
    std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(QLocale(QLocale::English));
    // The order matters: changeFolder reads files[0] as "bin/game".
    const std::vector<GameFile> files{{QStringLiteral("bin/game"), "the game", true},
                                      {QStringLiteral("data/a.pak"), QByteArray(5000, 'a'), false}};

    QString settingsFile() const { return f->platform->home() + QStringLiteral("/settings.json"); }

    // Signed in with the game installed, the settings view open.
    void openSettingsWhenReady()
    {
        f->publish(QStringLiteral("1.0"), files, QStringLiteral("bin/game"));
        QVERIFY(f->storeSession());
        state = std::make_unique<LauncherController>(f->parts());
        // Attached before start() and emptied of the start-up stages below, once the view is open.
        recorder = std::make_unique<StageRecorder>(*state);
        state->start();
        QVERIFY(settles());
        QCOMPARE(state->stage(), Stage::ready);
        state->openSettings();
        QCOMPARE(state->stage(), Stage::settings);
        // Start-up has already recorded its own stages. Starting over from "settings" lets a test
        // compare the whole list with what its own action caused.
        recorder->stages = QStringList{QStringLiteral("settings")};
    }
    // Both conditions are needed: a resting stage alone could be seen while an action still runs.
    // The wait returns as soon as both hold; 30 seconds is only the upper bound.
    bool settles() const
    {
        return QTest::qWaitFor([this] { return isRestingStage(state->stage()) && !state->isBusy(); }, 30'000);
    }
    // Waits for the action alone, whatever the stage, for actions that may leave the settings view
    // open.
    bool actionEnds() const
    {
        return QTest::qWaitFor([this] { return !state->isBusy(); }, 30'000);
    }

private slots:
    void init() { f = std::make_unique<ControllerFixture>(); }
    void cleanup()
    {
        // Reverse order of construction: the recorder refers to the controller, and the controller
        // works with parts of the fixture.
        recorder.reset();
        state.reset();
        f.reset();
    }

    void backReturnsWhereTheViewWasOpened_data()
    {
        QTest::addColumn<bool>("failing");
        QTest::newRow("from ready") << false;
        QTest::newRow("from failed") << true;
    }
    void backReturnsWhereTheViewWasOpened()
    {
        QFETCH(bool, failing);
        f->publish(QStringLiteral("1.0"), files, QStringLiteral("bin/game"));
        QVERIFY(f->storeSession());
        // Set after publishing and before the controller starts, so that its first look at the
        // release pointer meets the 503 and start-up ends in the failed stage.
        if (failing)
            f->release.server->answer(ReleaseFixture::servedPath(QStringLiteral("latest.json")),
                                      devserver::CannedAnswer{503, "{}"});
        state = std::make_unique<LauncherController>(f->parts());
        state->start();
        QVERIFY(settles());
        const Stage before = failing ? Stage::failed : Stage::ready;
        QCOMPARE(state->stage(), before);

        state->openSettings();
        QCOMPARE(state->stage(), Stage::settings);
        QCOMPARE(state->stageBeforeSettings(), before);
        // Picking the folder already in use is a simple way to get a note without moving the game.
        f->picker->answer = f->gameFolder();
        state->changeFolder();
        QVERIFY(actionEnds());
        QVERIFY(state->settings()->hasSettingsNote());
        state->leaveSettings();
        QCOMPARE(state->stage(), before);
        QVERIFY(state->settings()->hasSettingsNote()); // the note stays until the view opens again
        state->openSettings();
        QVERIFY(!state->settings()->hasSettingsNote());
    }

    void changeFolder_data()
    {
        QTest::addColumn<QString>("pick"); // which folder the player picks
        // The expected note also tells the outcomes apart: "cancelled" is empty too, but there the
        // game stays where it is.
        QTest::addColumn<QString>("note"); // empty: the game moves there
        QTest::addColumn<bool>("problem");
        QTest::newRow("cancelled") << "none" << QString() << false;
        QTest::newRow("the current game folder") << "current" << en->noteAlreadyGameFolder() << false;
        QTest::newRow("a folder with files in it") << "full" << en->noteFolderNotEmpty() << true;
        QTest::newRow("in the launcher's data folder") << "launcher" << en->noteFolderInsideLauncher() << true;
        QTest::newRow("inside a bundle") << "bundle" << en->noteFolderUnsupported() << true;
        QTest::newRow("an empty folder, the settings file cannot be written")
            << "empty, unsaved" << en->noteFolderNotWritable() << true;
        QTest::newRow("an empty folder") << "empty" << QString() << false;
    }
    void changeFolder()
    {
        QFETCH(QString, pick);
        QFETCH(QString, note);
        QFETCH(bool, problem);
        openSettingsWhenReady();
        // Only the "full" row puts anything here before the pick; for the "empty" rows the test
        // leaves the folder unmade.
        const QString elsewhere = f->release.dir.filePath(QStringLiteral("elsewhere/Game"));
        // Another spelling of the same folder: "<game folder>/bin/.." cleans to the game folder
        // itself, so a plain text comparison of the two paths would not recognise it.
        if (pick == "current")
            f->picker->answer = f->gameFolder() + QStringLiteral("/bin/..");
        if (pick == "full") {
            writeFile(elsewhere + QStringLiteral("/notes.txt"), "mine");
            f->picker->answer = elsewhere;
        }
        if (pick == "launcher")
            f->picker->answer = f->platform->home() + QStringLiteral("/Elsewhere");
        if (pick == "bundle")
            f->picker->answer = f->release.dir.filePath(QStringLiteral("Other.app/Game"));
        // Matches both "empty" and "empty, unsaved"; the two differ only in whether the settings
        // file can be written.
        if (pick.startsWith("empty"))
            f->picker->answer = elsewhere;
        if (pick == "empty, unsaved") // a folder where the file should be: the new file cannot be put in its place
            QVERIFY(QDir().mkpath(settingsFile()));

        state->changeFolder();
        QVERIFY(actionEnds());
        // Comparing whole lists also proves that the picker was opened exactly once.
        QCOMPARE(f->picker->startFolders, QStringList{QDir::cleanPath(f->gameFolder())});
        QCOMPARE(f->picker->confirmTexts, QStringList{en->useThisFolder()});
        if (pick != "empty") {
            QCOMPARE(state->stage(), Stage::settings);
            QCOMPARE(state->settings()->settingsNoteText(), note);
            QCOMPARE(state->settings()->hasSettingsNote(), !note.isEmpty());
            QCOMPARE(state->settings()->settingsNoteIsProblem(), problem);
            // isFile() rather than exists(), because in the "empty, unsaved" row a folder stands
            // at this path.
            QVERIFY(!QFileInfo(settingsFile()).isFile());
            QCOMPARE(state->settings()->gameFolder(), f->gameFolder());
            return;
        }
        QVERIFY(settles());
        // The new folder holds no game, so the check is followed by a download.
        QCOMPARE(recorder->stages, (QStringList{"settings", "checking", "downloading", "ready"}));
        QCOMPARE(state->settings()->gameFolder(), elsewhere);
        QCOMPARE(LauncherSettings::load(settingsFile()).gameFolder, std::optional<QString>(elsewhere));
        for (const GameFile& file : files)
            QCOMPARE(readFile(elsewhere + u'/' + file.path), file.contents);
        // The game in the folder used before stays where it is.
        QCOMPARE(readFile(f->gameFolder() + QStringLiteral("/bin/game")), files[0].contents);

        // Back to the default folder: no check there, and the game found current.
        state->openSettings();
        recorder->stages = QStringList{QStringLiteral("settings")};
        state->useDefaultFolder();
        QVERIFY(settles());
        // No "downloading" this time: the files left in the default folder still match the
        // release.
        QCOMPARE(recorder->stages, (QStringList{"settings", "checking", "ready"}));
        QCOMPARE(state->settings()->gameFolder(), state->settings()->defaultGameFolder());
        // The default folder is saved as no value at all, not as its path.
        QCOMPARE(LauncherSettings::load(settingsFile()).gameFolder, std::optional<QString>());
    }

    // A second settings action while one runs is refused, and Back is too.
    void oneActionAtATime()
    {
        openSettingsWhenReady();
        f->picker->answer = std::nullopt;
        // Held before the action starts, so that changeFolder stays busy until letGo() and the
        // calls in between meet a running action.
        f->picker->hold();
        state->changeFolder();
        QVERIFY(state->isBusy());
        state->setParallelDownloads(false);
        state->changeFolder();
        state->leaveSettings();
        QCOMPARE(state->stage(), Stage::settings);
        f->picker->letGo();
        QVERIFY(actionEnds());
        // One opening for two calls: the second changeFolder never reached the picker.
        QCOMPARE(f->picker->startFolders.size(), 1);
        // The refused switch changed neither the setting in memory nor the disk, where no settings
        // file was written.
        QVERIFY(state->settings()->parallelDownloadsOn());
        QVERIFY(!QFile::exists(settingsFile()));
        // The same call that was refused above now works, so it was the running action that held
        // it back.
        state->leaveSettings();
        QCOMPARE(state->stage(), Stage::ready);
    }

    void parallelDownloadsSwitch_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("saved") << true;
        QTest::newRow("the settings file cannot be written") << false;
    }
    void parallelDownloadsSwitch()
    {
        QFETCH(bool, writable);
        openSettingsWhenReady();
        if (!writable) // a folder where the file should be: the new file cannot be put in its place
            QVERIFY(QDir().mkpath(settingsFile()));
        state->setParallelDownloads(false);
        QVERIFY(actionEnds());
        // Switching off holds only if it could be saved: with writable false the switch reads on
        // again and a note explains why.
        QCOMPARE(state->settings()->parallelDownloadsOn(), !writable);
        QCOMPARE(state->settings()->hasSettingsNote(), !writable);
        if (writable) {
            QVERIFY(!LauncherSettings::load(settingsFile()).parallelDownloads);
        } else {
            QCOMPARE(state->settings()->settingsNoteText(), en->noteSettingNotSaved());
            QVERIFY(state->settings()->settingsNoteIsProblem());
        }
    }

    void openGameFolder_data()
    {
        QTest::addColumn<bool>("canBeMade");
        QTest::newRow("missing: made and shown") << true;
        QTest::newRow("a file in its place") << false;
    }
    void openGameFolder()
    {
        QFETCH(bool, canBeMade);
        openSettingsWhenReady();
        // Start-up installed the game here, so the folder has to go before either row can set up
        // its case.
        QVERIFY(QDir(f->gameFolder()).removeRecursively());
        if (!canBeMade)
            writeFile(f->gameFolder(), "not a folder");
        state->openGameFolder();
        if (canBeMade) {
            // Waits for the effect itself, the folder handed to the platform; the other branch
            // waits for the note in the same way.
            QVERIFY(QTest::qWaitFor([this] { return !f->platform->opened.isEmpty(); }, 10'000));
            QCOMPARE(f->platform->opened, QStringList{f->gameFolder()});
            QVERIFY(QFileInfo(f->gameFolder()).isDir());
            QVERIFY(!state->settings()->hasSettingsNote());
        } else {
            QVERIFY(QTest::qWaitFor([this] { return state->settings()->hasSettingsNote(); }, 10'000));
            QCOMPARE(state->settings()->settingsNoteText(), en->noteFolderCannotOpen());
            QVERIFY(state->settings()->settingsNoteIsProblem());
            QVERIFY(f->platform->opened.isEmpty());
        }
        QCOMPARE(state->stage(), Stage::settings);
    }
};

// The tests need an event loop for their waits but no windows, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestControllerSettings)
#include "test_controllersettings.moc"
