/*
 * Checks the English message catalogue and the delegate that chooses a catalogue by locale. For
 * the fixed texts and most messages, the _data functions call the catalogue while they build their
 * tables, and the test bodies only compare the two strings. The download speed is different: its
 * table holds numbers, and the body does the formatting. All of this runs under a German default
 * locale, set before the first table is built and put back at the end. The remaining tests go
 * through the delegate and the lookup function, which have to agree on which locales count as
 * English.
 */
#include "l10n/applocalizations.h"
#include "l10n/applocalizationsdelegate.h"
#include "l10n/applocalizationsen.h"

#include "buildconstants.h"

#include <QLocale>
#include <QTest>

#include <limits>
#include <memory>
#include <stdexcept>

using namespace quenholt;

// Qt Test calls the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot named without that ending, which then runs once for each row.
class TestL10n : public QObject {
    Q_OBJECT

private slots:
    // Runs before every _data function, so the texts made while the tables are built also meet the
    // German default.
    void initTestCase();
    void cleanupTestCase();

    void fixedTexts_data();
    void fixedTexts();
    void messages_data();
    void messages();
    void downloadSpeed_data();
    void downloadSpeed();

    void englishLocales_data();
    void englishLocales();
    void otherLocales_data();
    void otherLocales();
    void loadIsCompleteAtOnce();
    void neverReloads();
    void declaresEnglishOnly();

private:
    AppLocalizationsEn m_en;
    // Holds the default from before the tests, from initTestCase() until cleanupTestCase() puts it
    // back.
    QLocale m_savedDefault;
};

void TestL10n::initTestCase()
{
    // A default locale that groups digits with "." and writes "," before decimals: a message that
    // leaned on the default locale would show it.
    m_savedDefault = QLocale();
    // QLocale() copies the default of the moment, so the copy above has to come before this call.
    // In the new locale 1234.5 is written 1.234,5, while the speed table expects 1,234.5.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TestL10n::cleanupTestCase()
{
    // The default locale belongs to the whole process, not to this object.
    QLocale::setDefault(m_savedDefault);
}

void TestL10n::fixedTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Calling through the base type tests the texts as code that only knows AppLocalizations gets
    // them.
    const AppLocalizations& l = m_en;
    // The name labels the row in the test's output, so a failure names the message that differs.
    const auto row = [](const char* name, const QString& text, const char* expected) {
        QTest::newRow(name) << text << QString::fromUtf8(expected);
    };

    row("gameTitle", l.gameTitle(), "VELDSPIRE");
    row("tagline", l.tagline(), "Your job is your class");

    row("failureUnauthorised", l.failureUnauthorised(), "Your login wasn't accepted. Log in again.");
    row("failureCorrupt", l.failureCorrupt(), "A download kept coming through damaged.");
    row("failureUnsigned", l.failureUnsigned(),
        "This update isn't signed by the developer, so it wasn't installed. Try again later.");
    row("failureUnavailable", l.failureUnavailable(), "The server can't be reached.");
    row("failureDiskFull", l.failureDiskFull(), "There isn't enough free space in the game folder.");
    row("authInvalidCredentials", l.authInvalidCredentials(), "That email and password don't match.");
    row("authInvalidEmail", l.authInvalidEmail(), "That doesn't look like an email address.");
    // The 10 here and the 15 minutes further down are written into the texts and not passed in, so
    // a new limit means a new text in the catalogue and in this table.
    row("authWeakPassword", l.authWeakPassword(), "Use a password of at least 10 characters.");
    row("authEmailTaken", l.authEmailTaken(), "That email already has an account.");
    row("authInvalidInvite", l.authInvalidInvite(), "That invite code isn't valid, or it's been used up.");
    row("authTooManyAttempts", l.authTooManyAttempts(), "Too many tries. Wait 15 minutes and try again.");
    row("authSlowDown", l.authSlowDown(), "Too many tries from this connection. Wait a while and try again.");
    row("authSessionExpired", l.authSessionExpired(), "Please log in again.");

    row("noteSettingNotSaved", l.noteSettingNotSaved(), "The launcher couldn't save that setting. Try again.");
    row("noteFolderCannotOpen", l.noteFolderCannotOpen(), "The game folder can't be opened. Choose another folder.");
    row("noteAlreadyGameFolder", l.noteAlreadyGameFolder(), "That's already the game folder.");
    row("noteFolderNotEmpty", l.noteFolderNotEmpty(),
        "That folder already has files in it. Choose an empty folder or make a new one.");
    row("noteFolderInsideLauncher", l.noteFolderInsideLauncher(),
        "The game can't go in the launcher's own folders. Choose another folder.");
    row("noteFolderNotWritable", l.noteFolderNotWritable(),
        "The launcher can't use that folder. Choose a folder on a drive of this computer.");
    row("noteFolderUnsupported", l.noteFolderUnsupported(),
        "That folder can't be used. Choose a folder on a drive of this computer.");
    row("useThisFolder", l.useThisFolder(), "Use this folder");

    row("yourCharacters", l.yourCharacters(), "Your characters");
    row("noCharacters", l.noCharacters(), "No characters yet. You make them in the game.");
    row("online", l.online(), "Online");
    row("characterToBeMade", l.characterToBeMade(), "Still to be made");
    row("friends", l.friends(), "Friends");
    row("noFriends", l.noFriends(), "No friends yet. You add them in the game.");

    row("fromTheDevlog", l.fromTheDevlog(), "From the devlog");
    row("newerPosts", l.newerPosts(), "Newer posts");
    row("olderPosts", l.olderPosts(), "Older posts");

    row("readyToPlay", l.readyToPlay(), "Ready to play");
    row("gettingTheGameReady", l.gettingTheGameReady(), "Getting the game ready");
    row("checkingForUpdates", l.checkingForUpdates(), "Checking for updates");
    row("play", l.play(), "Play");
    row("yourInviteCode", l.yourInviteCode(), "Your invite code:");
    row("copyInviteCode", l.copyInviteCode(), "Copy invite code");
    row("copied", l.copied(), "Copied");
    row("settings", l.settings(), "Settings");
    row("logOut", l.logOut(), "Log out");
    row("finishingUp", l.finishingUp(), "Finishing up");
    row("checkingFiles", l.checkingFiles(), "Checking files");
    row("measuringSpeed", l.measuringSpeed(), "Measuring speed");
    row("waitingForData", l.waitingForData(), "Waiting for data");

    row("updatingTheLauncher", l.updatingTheLauncher(), "Updating the launcher");
    row("launcherRestartsItself", l.launcherRestartsItself(), "The launcher restarts by itself when it's done.");
    row("updateNeeded", l.updateNeeded(), "Update needed");
    // The two literals join into one string, and the space before the closing quote of the first
    // is part of the sentence.
    row("tooOldCannotUpdateItself", l.tooOldCannotUpdateItself(),
        "This launcher is too old to play with, and it can't update itself where it is. Move Quenholt Launcher to "
        "your Applications folder, then open it from there.");
    row("tooOldUpdateIt", l.tooOldUpdateIt(), "This launcher is too old to play with. Update it to carry on.");
    row("updateNow", l.updateNow(), "Update now");

    row("createAccount", l.createAccount(), "Create account");
    row("logIn", l.logIn(), "Log in");
    row("email", l.email(), "Email");
    row("password", l.password(), "Password");
    row("inviteCode", l.inviteCode(), "Invite code");
    row("haveAnAccount", l.haveAnAccount(), "Have an account?");
    row("newHere", l.newHere(), "New here?");
    row("createAnAccount", l.createAnAccount(), "Create an account");

    row("cannotConnect", l.cannotConnect(), "Can't connect");
    row("tryAgain", l.tryAgain(), "Try again");

    row("gameFolder", l.gameFolder(), "Game folder");
    row("changeFolder", l.changeFolder(), "Change folder");
    row("useTheDefaultFolder", l.useTheDefaultFolder(), "Use the default folder");
    row("openTheGameFolder", l.openTheGameFolder(), "Open the game folder");
    row("downloadSeveralFiles", l.downloadSeveralFiles(), "Download several files at once");
    row("downloadSeveralFilesHint", l.downloadSeveralFilesHint(),
        "Faster on most connections. Turn it off if updates keep failing or slow your connection down.");
    row("checkForUpdates", l.checkForUpdates(), "Check for updates");
    // Begins with a small letter, which suits its other use: messages_data() passes it to
    // settingsVersions() in place of a version, giving "Game not installed".
    row("notInstalled", l.notInstalled(), "not installed");
    row("back", l.back(), "Back");

    row("notReadyOnThisSystem", l.notReadyOnThisSystem(), "Not ready on this system yet");
    row("notReadyOnThisSystemNote", l.notReadyOnThisSystemNote(),
        "You're logged in, but installing the game doesn't work on this system yet. When it does, download the new "
        "launcher. For now you can choose where the game will go in Settings.");
}

// A failed comparison ends only the row it is in, so one run reports every text that differs.
void TestL10n::fixedTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

void TestL10n::messages_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const AppLocalizations& l = m_en;
    // Taken from the build's own constant, so the expected texts follow a new version number
    // without an edit here.
    const QString launcher = QStringLiteral("Launcher ") + QString::fromUtf8(build::runningVersion);
    // Unlike in fixedTexts_data(), the expected text is a QString, because some rows put it
    // together from the launcher line.
    const auto row = [](const char* name, const QString& text, const QString& expected) {
        QTest::newRow(name) << text << expected;
    };

    row("launcher version line", l.launcherVersionLine(), launcher);

    row("loggedInAs", l.loggedInAs("ada@example.com"), "Logged in as ada@example.com");
    // Inserted texts are taken as they are, placeholders and all.
    row("loggedInAs keeps %1", l.loggedInAs("a%1b%2@example.com"), "Logged in as a%1b%2@example.com");

    // One wording serves every count; 1 and 0 are tried because they are where a plural rule would
    // show.
    row("invitesLeft of 1", l.invitesLeft(1), "1 left");
    row("invitesLeft of 0", l.invitesLeft(0), "0 left");
    // Counts are written as bare digits: grouping by the German default would give 12.345 here.
    row("invitesLeft of thousands", l.invitesLeft(12345), "12345 left");

    row("ready", l.ready("1.4.0"), "Up to date, version 1.4.0");

    row("downloading", l.downloading(1, 53), "Downloading 1 of 53 MB");
    row("downloading thousands", l.downloading(1500, 25000), "Downloading 1500 of 25000 MB");
    row("failureDiskSpaceNeeded", l.failureDiskSpaceNeeded(1250),
        "There isn't enough free space in the game folder. Free up 1250 MB more and try again.");

    row("downloadFiles", l.downloadFiles(3, 17), "File 3 of 17");
    row("downloadFiles thousands", l.downloadFiles(4096, 12000), "File 4096 of 12000");

    // Both parts come in as finished texts, in the forms that downloadSpeed() and
    // timeLeftSeconds() produce; this message only joins them.
    row("downloadRate", l.downloadRate("1.0 MB/s", "10 s left"), "1.0 MB/s | 10 s left");

    row("downloadSpeedKilobytes of 1", l.downloadSpeedKilobytes(1), "1 KB/s");
    row("downloadSpeedKilobytes of 999", l.downloadSpeedKilobytes(999), "999 KB/s");
    // The message does not change to MB/s by itself, however large the number, so the choice of
    // unit lies with the caller.
    row("downloadSpeedKilobytes of thousands", l.downloadSpeedKilobytes(4500), "4500 KB/s");

    row("timeLeftHours", l.timeLeftHours(1, 1), "1 h 1 min left");
    // Hours are not turned into days, so 2500 stays as it is.
    row("timeLeftHours of thousands", l.timeLeftHours(2500, 59), "2500 h 59 min left");
    // Has no minutes part at all, where timeLeftHours() would have to write "0 min".
    row("timeLeftHoursOnly", l.timeLeftHoursOnly(1), "1 h left");
    row("timeLeftMinutes", l.timeLeftMinutes(59), "59 min left");
    row("timeLeftSeconds of 0", l.timeLeftSeconds(0), "0 s left");
    row("timeLeftSeconds of 55", l.timeLeftSeconds(55), "55 s left");

    row("settingsVersions", l.settingsVersions("1.4.0"), launcher + " | Game 1.4.0");
    row("settingsVersions not installed", l.settingsVersions(l.notInstalled()), launcher + " | Game not installed");

    row("friendsOnline of 1", l.friendsOnline(1), "1 online");
    row("friendsOnline of 2", l.friendsOnline(2), "2 online");
    row("friendsOnline of thousands", l.friendsOnline(3000), "3000 online");

    row("characterLine", l.characterLine("Warrior", "Blacksmith", 7), "Warrior | Blacksmith | Level 7");
    // Filling the places one after another with QString::arg would fail here. "%1 | %2 | Level %3"
    // would become "%2 | %2 | Level %3", then "%1 | %1 | Level %3", and at last "1234 | 1234 |
    // Level %3". All the values have to go in together.
    row("characterLine keeps %1", l.characterLine("%2", "%1", 1234), "%2 | %1 | Level 1234");

    row("worldStatus empty world", l.worldStatus("Emberfall", 0, 200), "Emberfall | 0/200 players online");
    row("worldStatus thousands", l.worldStatus("Emberfall", 2500, 10000), "Emberfall | 2500/10000 players online");

    row("newsPage last page", l.newsPage(4, 6, 7), "4-6 of 7");
    row("newsPage first of four", l.newsPage(1, 3, 4), "1-3 of 4");
    // The range is written out even when it holds a single post: "4-4", not "4".
    row("newsPage one post", l.newsPage(4, 4, 4), "4-4 of 4");
    row("newsPage thousands", l.newsPage(1000, 1002, 1234), "1000-1002 of 1234");
}

void TestL10n::messages()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

void TestL10n::downloadSpeed_data()
{
    // QFETCH needs the very type given here, so the column and the fetch in downloadSpeed() have
    // to change together.
    QTest::addColumn<double>("megabytesPerSecond");
    QTest::addColumn<QString>("expected");

    QTest::newRow("a third") << 12.0 + 1.0 / 3.0 << "12.3 MB/s";
    QTest::newRow("whole number") << 2.0 << "2.0 MB/s";
    // The tenth rounds from 9.96 to 10.0, so the carry has to reach the whole part and add a
    // digit.
    QTest::newRow("rounds up to the next whole") << 9.96 << "10.0 MB/s";
    QTest::newRow("rounds down") << 1.04 << "1.0 MB/s";
    // Only 0.0000001 below the half and still rounded down, so whatever treats a near half as a
    // half must not reach this far.
    QTest::newRow("just under a half") << 1.0499999 << "1.0 MB/s";
    QTest::newRow("zero") << 0.0 << "0.0 MB/s";
    // This is 0.9995 MB/s, which rounds up to a whole megabyte.
    QTest::newRow("999.5 KB/s") << 999500.0 / 1000000.0 << "1.0 MB/s";

    // Halves go away from zero, also where the nearest double lies just below the half.
    QTest::newRow("half, 0.05") << 0.05 << "0.1 MB/s";
    // A double holds 0.25 exactly, so this is a true tie; rounding to the even digit would give
    // 0.2.
    QTest::newRow("half, 0.25") << 0.25 << "0.3 MB/s";
    QTest::newRow("half, 0.95") << 0.95 << "1.0 MB/s";
    // The nearest double is about 1.1499999999999999, so rounding the stored value exactly would
    // give 1.1. The expected 1.2 follows the number as it is written in decimal.
    QTest::newRow("half, 1.15") << 1.15 << "1.2 MB/s";
    QTest::newRow("half, 1.25") << 1.25 << "1.3 MB/s";
    QTest::newRow("half, 1.45") << 1.45 << "1.5 MB/s";
    QTest::newRow("half, 2.25") << 2.25 << "2.3 MB/s";
    QTest::newRow("half, 2.35") << 2.35 << "2.4 MB/s";
    QTest::newRow("half, 8.65") << 8.65 << "8.7 MB/s";
    // The division gives the same double as the literal 1.15, so a speed worked out from bytes
    // rounds like the one typed in above.
    QTest::newRow("half from bytes") << 1150000.0 / 1000000.0 << "1.2 MB/s";
    // Away from zero means down for a negative number; adding a half and taking the floor would
    // give -1.2.
    QTest::newRow("half, negative") << -1.25 << "-1.3 MB/s";

    // Only this message groups the whole part's digits.
    QTest::newRow("999.94") << 999.94 << "999.9 MB/s";
    // Rounding has to come before grouping: 999.95 has three whole digits, and only the rounded
    // 1000.0 needs a separator.
    QTest::newRow("rounds into the thousands") << 999.95 << "1,000.0 MB/s";
    QTest::newRow("thousand") << 1000.0 << "1,000.0 MB/s";
    QTest::newRow("thousands") << 1234.5 << "1,234.5 MB/s";
    QTest::newRow("ten thousands") << 12345.67 << "12,345.7 MB/s";
    QTest::newRow("millions") << 1234567.89 << "1,234,567.9 MB/s";
    // Doubles of this size lie 1/65536 apart, so the .35 is held as 22938/65536, about .350006,
    // and rounds up to .4.
    QTest::newRow("billions, half") << 123456789012.35 << "123,456,789,012.4 MB/s";
    // The largest unsigned 64-bit integer is about 1.8e19, so the whole part cannot pass through
    // one on its way to digits.
    QTest::newRow("beyond 64-bit integers") << 1e20 << "100,000,000,000,000,000,000.0 MB/s";
    // The carry runs through six nines and adds both a digit and a second separator.
    QTest::newRow("carry through nines") << 999999.96 << "1,000,000.0 MB/s";
}

void TestL10n::downloadSpeed()
{
    QFETCH(double, megabytesPerSecond);
    QFETCH(QString, expected);
    QCOMPARE(m_en.downloadSpeed(megabytesPerSecond), expected);
}

// The rows vary the country, the script and the way the locale is made, while the language stays
// English, since the language alone should decide.
void TestL10n::englishLocales_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("en") << QLocale(QLocale::English);
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom);
    QTest::newRow("en_IN") << QLocale(QLocale::English, QLocale::India);
    QTest::newRow("en-Latn-AU") << QLocale(QLocale::English, QLocale::LatinScript, QLocale::Australia);
    QTest::newRow("from the name en_NZ") << QLocale(QStringLiteral("en_NZ"));
}

void TestL10n::englishLocales()
{
    QFETCH(QLocale, locale);
    QVERIFY(AppLocalizations::delegate().isSupported(locale));

    const std::unique_ptr<AppLocalizations> catalogue = lookupAppLocalizations(locale);
    // The pointer is of the base type, so the cast is what shows that the English class was made.
    QVERIFY(dynamic_cast<AppLocalizationsEn*>(catalogue.get()) != nullptr);
    // The name is the catalogue's own, "en", even when the locale asked for was en_GB or en_IN.
    QCOMPARE(catalogue->localeName(), QStringLiteral("en"));
}

void TestL10n::otherLocales_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany);
    QTest::newRow("fr_FR") << QLocale(QLocale::French, QLocale::France);
    QTest::newRow("nl_NL") << QLocale(QLocale::Dutch, QLocale::Netherlands);
    QTest::newRow("ja_JP") << QLocale(QLocale::Japanese, QLocale::Japan);
    // Together with the next row this marks the border: an English-speaking country does not make
    // a locale English, and neither does the C locale, whose language Qt counts as a value of its
    // own.
    QTest::newRow("es_US, an English-speaking country") << QLocale(QLocale::Spanish, QLocale::UnitedStates);
    QTest::newRow("C") << QLocale::c();
}

void TestL10n::otherLocales()
{
    QFETCH(QLocale, locale);
    QVERIFY(!AppLocalizations::delegate().isSupported(locale));

    // For the first row this starts with: AppLocalizations.delegate failed to load unsupported
    // locale "de_DE".
    const QString start =
        QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". ").arg(locale.name());
    // Caught by hand because the message is checked too; QVERIFY_THROWS_EXCEPTION looks only at
    // the type.
    try {
        lookupAppLocalizations(locale);
        QFAIL("a catalogue was made for a language other than English");
    } catch (const std::logic_error& error) {
        const QString message = QString::fromStdString(error.what());
        QVERIFY2(message.startsWith(start), qPrintable(message));
        // Something has to follow the fixed start, and it has to end with a full stop; its wording
        // is left open.
        QVERIFY2(message.size() > start.size() && message.endsWith(QLatin1Char('.')), qPrintable(message));
    }
    // The exception has to leave load() itself. Nothing here asks the returned future for its
    // result, so an error stored inside it would not pass.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, AppLocalizations::delegate().load(locale));
}

void TestL10n::loadIsCompleteAtOnce()
{
    const QFuture<std::shared_ptr<const AppLocalizations>> loaded =
        AppLocalizations::delegate().load(QLocale(QLocale::English, QLocale::UnitedKingdom));
    // Checked before result() is called, because result() waits for a future that is not finished.
    // No event loop has run by now, so the catalogue must be there when load() returns.
    QVERIFY(loaded.isFinished());
    QCOMPARE(loaded.resultCount(), 1);
    const std::shared_ptr<const AppLocalizations> catalogue = loaded.result();
    QVERIFY(dynamic_cast<const AppLocalizationsEn*>(catalogue.get()) != nullptr);
    QCOMPARE(catalogue->localeName(), QStringLiteral("en"));
    QCOMPARE(catalogue->gameTitle(), QStringLiteral("VELDSPIRE"));
}

void TestL10n::neverReloads()
{
    const AppLocalizationsDelegate other;
    QVERIFY(!AppLocalizations::delegate().shouldReload(other));
    // Compared with itself as well as with a separate delegate, so the answer may not depend on
    // which object is passed.
    QVERIFY(!AppLocalizations::delegate().shouldReload(AppLocalizations::delegate()));
}

void TestL10n::declaresEnglishOnly()
{
    const QList<QLocale> locales = AppLocalizations::supportedLocales();
    QCOMPARE(locales.size(), 1);
    // front() needs a list that is not empty; the size check above ends the test otherwise.
    QCOMPARE(locales.front().language(), QLocale::English);
    // Ties the published list to the delegate, so that a locale the launcher declares is also one
    // it can load.
    QVERIFY(AppLocalizations::delegate().isSupported(locales.front()));
}

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestL10n)
#include "test_l10n.moc"
