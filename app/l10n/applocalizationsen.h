/*
 * Declares the English catalogue as overrides of the abstract-looking interface that callers such
 * as describeRate use, so they work with a reference to AppLocalizations and need not know this
 * class. The texts without values come first and those that take values follow. The class adds no
 * fields of its own, and its text methods are const.
 */
#pragma once

#include "l10n/applocalizations.h"

namespace quenholt {

// The launcher's English texts, the only catalogue it has.
class AppLocalizationsEn final : public AppLocalizations {
public:
    // Passes "en" to the base class; there is nothing else to set up.
    AppLocalizationsEn();

    // Except for launcherVersionLine, the methods without parameters get their bodies from the
    // macro list in the source file. A new text needs a declaration here and a line there, and
    // override makes the compiler reject a name or signature that the base class doesn't have.
    QString gameTitle() const override;
    QString tagline() const override;
    // Takes no value, yet isn't a fixed text: it is put together from the version constant of the
    // build.
    QString launcherVersionLine() const override;
    QString failureUnauthorised() const override;
    QString failureCorrupt() const override;
    QString failureUnsigned() const override;
    QString failureUnavailable() const override;
    // Also the opening sentence of failureDiskSpaceNeeded, which adds the missing amount.
    QString failureDiskFull() const override;
    QString authInvalidCredentials() const override;
    QString authInvalidEmail() const override;
    QString authWeakPassword() const override;
    QString authEmailTaken() const override;
    QString authInvalidInvite() const override;
    QString authTooManyAttempts() const override;
    QString authSlowDown() const override;
    QString authSessionExpired() const override;
    QString noteSettingNotSaved() const override;
    QString noteFolderCannotOpen() const override;
    QString noteAlreadyGameFolder() const override;
    QString noteFolderNotEmpty() const override;
    QString noteFolderInsideLauncher() const override;
    QString noteFolderNotWritable() const override;
    QString noteFolderUnsupported() const override;
    QString useThisFolder() const override;
    QString yourCharacters() const override;
    QString noCharacters() const override;
    // The word alone; friendsOnline puts a count before it.
    QString online() const override;
    QString characterToBeMade() const override;
    QString friends() const override;
    QString noFriends() const override;
    QString fromTheDevlog() const override;
    QString newerPosts() const override;
    QString olderPosts() const override;
    QString readyToPlay() const override;
    QString gettingTheGameReady() const override;
    QString checkingForUpdates() const override;
    QString play() const override;
    QString yourInviteCode() const override;
    QString copyInviteCode() const override;
    QString copied() const override;
    QString settings() const override;
    QString logOut() const override;
    QString finishingUp() const override;
    QString checkingFiles() const override;
    // describeRate returns this while there is no rate, and waitingForData when there is a rate
    // but no time left.
    QString measuringSpeed() const override;
    QString waitingForData() const override;
    QString updatingTheLauncher() const override;
    QString launcherRestartsItself() const override;
    QString updateNeeded() const override;
    QString tooOldCannotUpdateItself() const override;
    QString tooOldUpdateIt() const override;
    QString updateNow() const override;
    QString createAccount() const override;
    QString logIn() const override;
    QString email() const override;
    QString password() const override;
    QString inviteCode() const override;
    QString haveAnAccount() const override;
    QString newHere() const override;
    QString createAnAccount() const override;
    QString cannotConnect() const override;
    QString tryAgain() const override;
    QString gameFolder() const override;
    QString changeFolder() const override;
    QString useTheDefaultFolder() const override;
    QString openTheGameFolder() const override;
    QString downloadSeveralFiles() const override;
    QString downloadSeveralFilesHint() const override;
    QString checkForUpdates() const override;
    // In lower case, unlike its neighbours, so it can stand in the middle of a line.
    QString notInstalled() const override;
    QString back() const override;
    QString notReadyOnThisSystem() const override;
    QString notReadyOnThisSystemNote() const override;
    // From here on the texts take values. Neighbouring parameters often share a type, so swapped
    // arguments compile without a word and show up only on the screen.
    QString loggedInAs(const QString& email) const override;
    QString invitesLeft(qint64 usesLeft) const override;
    QString ready(const QString& installedVersion) const override;
    // The finished amount comes first and the total second, the same order as in downloadFiles.
    QString downloading(qint64 megabytesDone, qint64 megabytesTotal) const override;
    QString downloadFiles(qint64 filesDone, qint64 filesTotal) const override;
    // Takes the megabytes still to be freed, not the size of the download.
    QString failureDiskSpaceNeeded(qint64 megabytesMissing) const override;
    // Wants texts that are already worded, such as those from describeSpeed and describeTimeLeft.
    QString downloadRate(const QString& speed, const QString& timeLeft) const override;
    // Whole kilobytes here, a fraction of megabytes in downloadSpeed: the slower rate is shown
    // without a decimal.
    QString downloadSpeedKilobytes(qint64 kilobytesPerSecond) const override;
    QString downloadSpeed(double megabytesPerSecond) const override;
    // describeTimeLeft picks one of these four time texts by the length of the wait.
    QString timeLeftHours(qint64 hours, qint64 minutes) const override;
    QString timeLeftHoursOnly(qint64 hours) const override;
    QString timeLeftMinutes(qint64 minutes) const override;
    QString timeLeftSeconds(qint64 seconds) const override;
    QString settingsVersions(const QString& gameVersion) const override;
    QString friendsOnline(qint64 friendsOnline) const override;
    QString characterLine(const QString& baseClass, const QString& profession, qint64 level) const override;
    QString worldStatus(const QString& worldName, qint64 playersOnline, qint64 capacity) const override;
    // Takes the positions as the reader should see them; nothing is added to turn an index into a
    // position.
    QString newsPage(qint64 firstShown, qint64 lastShown, qint64 total) const override;
};

} // namespace quenholt
