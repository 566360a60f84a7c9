#pragma once

// The launcher's message catalogue for QML: every text and message of AppLocalizations as a method a
// screen can call (`texts.readyToPlay()`, `texts.downloading(1, 53)`). It holds no texts of its own.
// Registered in Quenholt.Ui as the type ScreenTexts, which the screens take.

#include "l10n/applocalizations.h"

#include <QObject>
#include <QString>
#include <QtQml/qqml.h>

namespace quenholt::ui {

class ScreenTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The host makes the screen's texts.")

public:
    // `texts` outlives this object.
    explicit ScreenTexts(const AppLocalizations& texts, QObject* parent = nullptr)
        : QObject(parent)
        , m_texts(texts)
    {
    }

    Q_INVOKABLE QString gameTitle() const { return m_texts.gameTitle(); }
    Q_INVOKABLE QString tagline() const { return m_texts.tagline(); }
    Q_INVOKABLE QString launcherVersionLine() const { return m_texts.launcherVersionLine(); }
    Q_INVOKABLE QString failureUnauthorised() const { return m_texts.failureUnauthorised(); }
    Q_INVOKABLE QString failureCorrupt() const { return m_texts.failureCorrupt(); }
    Q_INVOKABLE QString failureUnsigned() const { return m_texts.failureUnsigned(); }
    Q_INVOKABLE QString failureUnavailable() const { return m_texts.failureUnavailable(); }
    Q_INVOKABLE QString authInvalidCredentials() const { return m_texts.authInvalidCredentials(); }
    Q_INVOKABLE QString authInvalidEmail() const { return m_texts.authInvalidEmail(); }
    Q_INVOKABLE QString authWeakPassword() const { return m_texts.authWeakPassword(); }
    Q_INVOKABLE QString authEmailTaken() const { return m_texts.authEmailTaken(); }
    Q_INVOKABLE QString authInvalidInvite() const { return m_texts.authInvalidInvite(); }
    Q_INVOKABLE QString authTooManyAttempts() const { return m_texts.authTooManyAttempts(); }
    Q_INVOKABLE QString authSlowDown() const { return m_texts.authSlowDown(); }
    Q_INVOKABLE QString authSessionExpired() const { return m_texts.authSessionExpired(); }
    Q_INVOKABLE QString noteSettingNotSaved() const { return m_texts.noteSettingNotSaved(); }
    Q_INVOKABLE QString noteFolderCannotOpen() const { return m_texts.noteFolderCannotOpen(); }
    Q_INVOKABLE QString noteAlreadyGameFolder() const { return m_texts.noteAlreadyGameFolder(); }
    Q_INVOKABLE QString noteFolderNotEmpty() const { return m_texts.noteFolderNotEmpty(); }
    Q_INVOKABLE QString noteFolderInsideLauncher() const { return m_texts.noteFolderInsideLauncher(); }
    Q_INVOKABLE QString noteFolderNotWritable() const { return m_texts.noteFolderNotWritable(); }
    Q_INVOKABLE QString noteFolderUnsupported() const { return m_texts.noteFolderUnsupported(); }
    Q_INVOKABLE QString useThisFolder() const { return m_texts.useThisFolder(); }
    Q_INVOKABLE QString yourCharacters() const { return m_texts.yourCharacters(); }
    Q_INVOKABLE QString noCharacters() const { return m_texts.noCharacters(); }
    Q_INVOKABLE QString online() const { return m_texts.online(); }
    Q_INVOKABLE QString characterToBeMade() const { return m_texts.characterToBeMade(); }
    Q_INVOKABLE QString friends() const { return m_texts.friends(); }
    Q_INVOKABLE QString noFriends() const { return m_texts.noFriends(); }
    Q_INVOKABLE QString fromTheDevlog() const { return m_texts.fromTheDevlog(); }
    Q_INVOKABLE QString newerPosts() const { return m_texts.newerPosts(); }
    Q_INVOKABLE QString olderPosts() const { return m_texts.olderPosts(); }
    Q_INVOKABLE QString readyToPlay() const { return m_texts.readyToPlay(); }
    Q_INVOKABLE QString gettingTheGameReady() const { return m_texts.gettingTheGameReady(); }
    Q_INVOKABLE QString checkingForUpdates() const { return m_texts.checkingForUpdates(); }
    Q_INVOKABLE QString play() const { return m_texts.play(); }
    Q_INVOKABLE QString yourInviteCode() const { return m_texts.yourInviteCode(); }
    Q_INVOKABLE QString copyInviteCode() const { return m_texts.copyInviteCode(); }
    Q_INVOKABLE QString copied() const { return m_texts.copied(); }
    Q_INVOKABLE QString settings() const { return m_texts.settings(); }
    Q_INVOKABLE QString logOut() const { return m_texts.logOut(); }
    Q_INVOKABLE QString finishingUp() const { return m_texts.finishingUp(); }
    Q_INVOKABLE QString checkingFiles() const { return m_texts.checkingFiles(); }
    Q_INVOKABLE QString measuringSpeed() const { return m_texts.measuringSpeed(); }
    Q_INVOKABLE QString waitingForData() const { return m_texts.waitingForData(); }
    Q_INVOKABLE QString updatingTheLauncher() const { return m_texts.updatingTheLauncher(); }
    Q_INVOKABLE QString launcherRestartsItself() const { return m_texts.launcherRestartsItself(); }
    Q_INVOKABLE QString updateNeeded() const { return m_texts.updateNeeded(); }
    Q_INVOKABLE QString tooOldCannotUpdateItself() const { return m_texts.tooOldCannotUpdateItself(); }
    Q_INVOKABLE QString tooOldUpdateIt() const { return m_texts.tooOldUpdateIt(); }
    Q_INVOKABLE QString updateNow() const { return m_texts.updateNow(); }
    Q_INVOKABLE QString createAccount() const { return m_texts.createAccount(); }
    Q_INVOKABLE QString logIn() const { return m_texts.logIn(); }
    Q_INVOKABLE QString email() const { return m_texts.email(); }
    Q_INVOKABLE QString password() const { return m_texts.password(); }
    Q_INVOKABLE QString inviteCode() const { return m_texts.inviteCode(); }
    Q_INVOKABLE QString haveAnAccount() const { return m_texts.haveAnAccount(); }
    Q_INVOKABLE QString newHere() const { return m_texts.newHere(); }
    Q_INVOKABLE QString createAnAccount() const { return m_texts.createAnAccount(); }
    Q_INVOKABLE QString cannotConnect() const { return m_texts.cannotConnect(); }
    Q_INVOKABLE QString tryAgain() const { return m_texts.tryAgain(); }
    Q_INVOKABLE QString gameFolder() const { return m_texts.gameFolder(); }
    Q_INVOKABLE QString changeFolder() const { return m_texts.changeFolder(); }
    Q_INVOKABLE QString useTheDefaultFolder() const { return m_texts.useTheDefaultFolder(); }
    Q_INVOKABLE QString openTheGameFolder() const { return m_texts.openTheGameFolder(); }
    Q_INVOKABLE QString downloadSeveralFiles() const { return m_texts.downloadSeveralFiles(); }
    Q_INVOKABLE QString downloadSeveralFilesHint() const { return m_texts.downloadSeveralFilesHint(); }
    Q_INVOKABLE QString checkForUpdates() const { return m_texts.checkForUpdates(); }
    Q_INVOKABLE QString notInstalled() const { return m_texts.notInstalled(); }
    Q_INVOKABLE QString back() const { return m_texts.back(); }
    Q_INVOKABLE QString notReadyOnThisSystem() const { return m_texts.notReadyOnThisSystem(); }
    Q_INVOKABLE QString notReadyOnThisSystemNote() const { return m_texts.notReadyOnThisSystemNote(); }
    Q_INVOKABLE QString loggedInAs(const QString& email) const { return m_texts.loggedInAs(email); }
    Q_INVOKABLE QString invitesLeft(qint64 usesLeft) const { return m_texts.invitesLeft(usesLeft); }
    Q_INVOKABLE QString ready(const QString& installedVersion) const { return m_texts.ready(installedVersion); }
    Q_INVOKABLE QString downloading(qint64 megabytesDone, qint64 megabytesTotal) const
    {
        return m_texts.downloading(megabytesDone, megabytesTotal);
    }
    Q_INVOKABLE QString downloadFiles(qint64 filesDone, qint64 filesTotal) const
    {
        return m_texts.downloadFiles(filesDone, filesTotal);
    }
    Q_INVOKABLE QString downloadRate(const QString& speed, const QString& timeLeft) const
    {
        return m_texts.downloadRate(speed, timeLeft);
    }
    Q_INVOKABLE QString downloadSpeedKilobytes(qint64 kilobytesPerSecond) const
    {
        return m_texts.downloadSpeedKilobytes(kilobytesPerSecond);
    }
    Q_INVOKABLE QString downloadSpeed(double megabytesPerSecond) const
    {
        return m_texts.downloadSpeed(megabytesPerSecond);
    }
    Q_INVOKABLE QString timeLeftHours(qint64 hours, qint64 minutes) const
    {
        return m_texts.timeLeftHours(hours, minutes);
    }
    Q_INVOKABLE QString timeLeftHoursOnly(qint64 hours) const { return m_texts.timeLeftHoursOnly(hours); }
    Q_INVOKABLE QString timeLeftMinutes(qint64 minutes) const { return m_texts.timeLeftMinutes(minutes); }
    Q_INVOKABLE QString timeLeftSeconds(qint64 seconds) const { return m_texts.timeLeftSeconds(seconds); }
    Q_INVOKABLE QString settingsVersions(const QString& gameVersion) const
    {
        return m_texts.settingsVersions(gameVersion);
    }
    Q_INVOKABLE QString friendsOnline(qint64 friendsOnline) const { return m_texts.friendsOnline(friendsOnline); }
    Q_INVOKABLE QString characterLine(const QString& baseClass, const QString& profession, qint64 level) const
    {
        return m_texts.characterLine(baseClass, profession, level);
    }
    Q_INVOKABLE QString worldStatus(const QString& worldName, qint64 playersOnline, qint64 capacity) const
    {
        return m_texts.worldStatus(worldName, playersOnline, capacity);
    }
    Q_INVOKABLE QString newsPage(qint64 firstShown, qint64 lastShown, qint64 total) const
    {
        return m_texts.newsPage(firstShown, lastShown, total);
    }

private:
    const AppLocalizations& m_texts;
};

} // namespace quenholt::ui
