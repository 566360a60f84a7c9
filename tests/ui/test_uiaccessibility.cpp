// The launcher's screen as the desktop's accessibility bus shows it, read by a real client of the bus:
// the host program (accessibilityhost.cpp) on an X server of the test's own, inside a D-Bus session of
// its own, and screen_atspi.py (pyatspi) reading it while a password is typed, then in one stage after
// another. The password field is named by its label and said to be a password field, and the password
// shows nowhere on the bus; headings, texts, alerts, links, buttons, the progress bar, the check box and
// the side panels are there with their roles, names, states and values in every view of the screen,
// and the refusals (a second one too, in the note that stays shown), the failure and the progress are
// announced.

#include "l10n/applocalizations.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

class TestUiAccessibility : public QObject {
    Q_OBJECT

private slots:
    void screenOnTheBus()
    {
        const auto texts = quenholt::lookupAppLocalizations(QLocale(QLocale::English));
        // What the checks look for, in the stages the host program shows (its sample account, a
        // download of 52.5 MB, the development service's refusal of an unknown account).
        const QJsonObject looked{
            {QStringLiteral("password"), texts->password()},
            {QStringLiteral("email"), texts->email()},
            {QStringLiteral("logIn"), texts->logIn()},
            {QStringLiteral("refusal"), texts->authInvalidCredentials()},
            {QStringLiteral("refusalAgain"), texts->authTooManyAttempts()},
            {QStringLiteral("newHere"), texts->newHere()},
            {QStringLiteral("createAnAccount"), texts->createAnAccount()},
            {QStringLiteral("gettingTheGameReady"), texts->gettingTheGameReady()},
            {QStringLiteral("downloadingBefore"), texts->downloading(1, 53)},
            {QStringLiteral("downloadingAfter"), texts->downloading(26, 53)},
            {QStringLiteral("filesBefore"), texts->downloadFiles(3, 12)},
            {QStringLiteral("play"), texts->play()},
            {QStringLiteral("settings"), texts->settings()},
            {QStringLiteral("logOut"), texts->logOut()},
            {QStringLiteral("readyToPlay"), texts->readyToPlay()},
            {QStringLiteral("upToDate"), texts->ready(QStringLiteral("1.4.2"))},
            {QStringLiteral("inviteCode"), QStringLiteral("VELD-7Q2K-M4XP")},
            {QStringLiteral("invitesLeft"), texts->invitesLeft(3)},
            {QStringLiteral("loggedInAs"), texts->loggedInAs(QStringLiteral("maren@example.com"))},
            {QStringLiteral("worldStatus"), texts->worldStatus(QStringLiteral("Veldhollow"), 212, 500)},
            {QStringLiteral("yourCharacters"), texts->yourCharacters()},
            {QStringLiteral("characterName"), QStringLiteral("Maren Ashdown")},
            {QStringLiteral("characterLine"),
             texts->characterLine(QStringLiteral("Crafter"), QStringLiteral("Blacksmith"), 3)},
            {QStringLiteral("online"), texts->online()},
            {QStringLiteral("friends"), texts->friends()},
            {QStringLiteral("friendsOnline"), texts->friendsOnline(3)},
            {QStringLiteral("friendName"), QStringLiteral("Ansa")},
            {QStringLiteral("openTheGameFolder"), texts->openTheGameFolder()},
            {QStringLiteral("downloadSeveralFiles"), texts->downloadSeveralFiles()},
            {QStringLiteral("downloadSeveralFilesHint"), texts->downloadSeveralFilesHint()},
            {QStringLiteral("cannotConnect"), texts->cannotConnect()},
            {QStringLiteral("corrupt"), texts->failureCorrupt()},
            {QStringLiteral("tryAgain"), texts->tryAgain()},
            {QStringLiteral("updatingTheLauncher"), texts->updatingTheLauncher()},
            {QStringLiteral("downloadingLauncher"), texts->downloading(10, 21)},
            {QStringLiteral("filesLauncher"), texts->downloadFiles(1, 1)},
            {QStringLiteral("launcherRestartsItself"), texts->launcherRestartsItself()},
            {QStringLiteral("updateNeeded"), texts->updateNeeded()},
            {QStringLiteral("tooOldUpdateIt"), texts->tooOldUpdateIt()},
            {QStringLiteral("tooOldCannotUpdateItself"), texts->tooOldCannotUpdateItself()},
            {QStringLiteral("updateNow"), texts->updateNow()},
            {QStringLiteral("notReadyOnThisSystem"), texts->notReadyOnThisSystem()},
            {QStringLiteral("notReadyOnThisSystemNote"), texts->notReadyOnThisSystemNote()},
        };
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Qt's bridge to the bus only works on a real display; it is on without a screen reader.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        for (const char* inherited : {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(inherited));

        QProcess reader;
        reader.setProcessEnvironment(environment);
        reader.setProcessChannelMode(QProcess::MergedChannels);
        reader.start(QStringLiteral("xvfb-run"),
                     {QStringLiteral("--auto-servernum"),
                      QStringLiteral("--server-args=-screen 0 1400x900x24 -nolisten tcp"),
                      QStringLiteral("dbus-run-session"), QStringLiteral("--"), QStringLiteral(QUENHOLT_DEBIAN_PYTHON),
                      QStringLiteral(QUENHOLT_ATSPI_SCRIPT), QStringLiteral(QUENHOLT_ACCESSIBILITY_HOST),
                      QString::fromUtf8(QJsonDocument(looked).toJson(QJsonDocument::Compact))});
        QVERIFY2(reader.waitForStarted(10'000), qPrintable(reader.errorString()));
        QVERIFY(reader.waitForFinished(280'000));
        const QByteArray output = reader.readAll();
        const bool held =
            reader.exitStatus() == QProcess::NormalExit && reader.exitCode() == 0 && output.contains("all checks hold");
        if (!held)
            qWarning().noquote() << output;
        QVERIFY(held);
    }
};

QTEST_GUILESS_MAIN(TestUiAccessibility)

#include "test_uiaccessibility.moc"
