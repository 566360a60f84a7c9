#pragma once

#include "l10n/applocalizationsdelegate.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <memory>
#include <utility>

namespace quenholt {

// The texts the launcher shows to the player: one accessor per fixed text and one function per
// message that carries numbers or names. Immutable; used on the UI thread.
class AppLocalizations {
public:
    explicit AppLocalizations(QString localeName)
        : m_localeName(std::move(localeName))
    {
    }
    virtual ~AppLocalizations() = default;
    AppLocalizations(const AppLocalizations&) = delete;
    AppLocalizations& operator=(const AppLocalizations&) = delete;

    // The canonical name of the locale this catalogue was made for ("en"); numbers are formatted
    // for it.
    const QString& localeName() const { return m_localeName; }

    // The loader the window registers, and the locales the launcher declares.
    static const AppLocalizationsDelegate& delegate();
    static QList<QLocale> supportedLocales();

    // --- The frame: the game's title (also the window's), tagline and version line.
    virtual QString gameTitle() const = 0;
    virtual QString tagline() const = 0;
    // "Launcher " and the running launcher's version.
    virtual QString launcherVersionLine() const = 0;

    // --- Failure messages of the failed view and the sign-in form.
    virtual QString failureUnauthorised() const = 0;
    virtual QString failureCorrupt() const = 0;
    virtual QString failureUnsigned() const = 0;
    // Also the message for an account failure "unavailable".
    virtual QString failureUnavailable() const = 0;
    // The disk filled up while the update was written.
    virtual QString failureDiskFull() const = 0;
    virtual QString authInvalidCredentials() const = 0;
    virtual QString authInvalidEmail() const = 0;
    virtual QString authWeakPassword() const = 0;
    virtual QString authEmailTaken() const = 0;
    virtual QString authInvalidInvite() const = 0;
    virtual QString authTooManyAttempts() const = 0;
    virtual QString authSlowDown() const = 0;
    virtual QString authSessionExpired() const = 0;

    // --- Notes of the settings view, and the folder picker's confirm button.
    virtual QString noteSettingNotSaved() const = 0;
    virtual QString noteFolderCannotOpen() const = 0;
    virtual QString noteAlreadyGameFolder() const = 0;
    virtual QString noteFolderNotEmpty() const = 0;
    virtual QString noteFolderInsideLauncher() const = 0;
    virtual QString noteFolderNotWritable() const = 0;
    virtual QString noteFolderUnsupported() const = 0;
    virtual QString useThisFolder() const = 0;

    // --- The side panels.
    virtual QString yourCharacters() const = 0;
    virtual QString noCharacters() const = 0;
    virtual QString online() const = 0;
    virtual QString characterToBeMade() const = 0;
    virtual QString friends() const = 0;
    virtual QString noFriends() const = 0;

    // --- The devlog carousel.
    virtual QString fromTheDevlog() const = 0;
    virtual QString newerPosts() const = 0;
    virtual QString olderPosts() const = 0;

    // --- The game view and its progress line.
    virtual QString readyToPlay() const = 0;
    virtual QString gettingTheGameReady() const = 0;
    virtual QString checkingForUpdates() const = 0;
    virtual QString play() const = 0;
    virtual QString yourInviteCode() const = 0;
    virtual QString copyInviteCode() const = 0;
    virtual QString copied() const = 0;
    virtual QString settings() const = 0;
    virtual QString logOut() const = 0;
    virtual QString finishingUp() const = 0;
    virtual QString checkingFiles() const = 0;
    virtual QString measuringSpeed() const = 0;
    virtual QString waitingForData() const = 0;

    // --- The launcher-update and launcher-too-old views.
    virtual QString updatingTheLauncher() const = 0;
    virtual QString launcherRestartsItself() const = 0;
    virtual QString updateNeeded() const = 0;
    virtual QString tooOldCannotUpdateItself() const = 0;
    virtual QString tooOldUpdateIt() const = 0;
    virtual QString updateNow() const = 0;

    // --- The sign-in form.
    virtual QString createAccount() const = 0;
    virtual QString logIn() const = 0;
    virtual QString email() const = 0;
    virtual QString password() const = 0;
    virtual QString inviteCode() const = 0;
    virtual QString haveAnAccount() const = 0;
    virtual QString newHere() const = 0;
    virtual QString createAnAccount() const = 0;

    // --- The failed view.
    virtual QString cannotConnect() const = 0;
    virtual QString tryAgain() const = 0;

    // --- The settings view.
    virtual QString gameFolder() const = 0;
    virtual QString changeFolder() const = 0;
    virtual QString useTheDefaultFolder() const = 0;
    virtual QString openTheGameFolder() const = 0;
    virtual QString downloadSeveralFiles() const = 0;
    virtual QString downloadSeveralFilesHint() const = 0;
    virtual QString checkForUpdates() const = 0;
    // The game version shown when no game is installed.
    virtual QString notInstalled() const = 0;
    virtual QString back() const = 0;

    // --- The not-yet-here view.
    virtual QString notReadyOnThisSystem() const = 0;
    virtual QString notReadyOnThisSystemNote() const = 0;

    // --- Messages with parameters. Whole numbers are written in plain digits without grouping.
    virtual QString loggedInAs(const QString& email) const = 0;
    virtual QString invitesLeft(qint64 usesLeft) const = 0;
    virtual QString ready(const QString& installedVersion) const = 0;
    virtual QString downloading(qint64 megabytesDone, qint64 megabytesTotal) const = 0;
    virtual QString downloadFiles(qint64 filesDone, qint64 filesTotal) const = 0;
    // The update does not fit: how many more megabytes must be freed (rounded up).
    virtual QString failureDiskSpaceNeeded(qint64 megabytesMissing) const = 0;
    virtual QString downloadRate(const QString& speed, const QString& timeLeft) const = 0;
    virtual QString downloadSpeedKilobytes(qint64 kilobytesPerSecond) const = 0;
    // One decimal, halves away from zero, thousands grouped.
    virtual QString downloadSpeed(double megabytesPerSecond) const = 0;
    virtual QString timeLeftHours(qint64 hours, qint64 minutes) const = 0;
    virtual QString timeLeftHoursOnly(qint64 hours) const = 0;
    virtual QString timeLeftMinutes(qint64 minutes) const = 0;
    virtual QString timeLeftSeconds(qint64 seconds) const = 0;
    virtual QString settingsVersions(const QString& gameVersion) const = 0;
    virtual QString friendsOnline(qint64 friendsOnline) const = 0;
    virtual QString characterLine(const QString& baseClass, const QString& profession, qint64 level) const = 0;
    virtual QString worldStatus(const QString& worldName, qint64 playersOnline, qint64 capacity) const = 0;
    virtual QString newsPage(qint64 firstShown, qint64 lastShown, qint64 total) const = 0;

private:
    QString m_localeName;
};

// A new catalogue for a locale whose language is English. Any other language is a programming
// error (std::logic_error): the delegate admits English only.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale);

} // namespace quenholt
