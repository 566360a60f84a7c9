#pragma once

// The parts of the launcher's screen state that change together, each with its own change signals,
// so that a change redraws only what shows it: a progress step re-evaluates the progress line and
// not the characters, the friends or the devlog strip.
//
// Every part reads the state's current values; it keeps a copy of what it last announced only to
// tell whether a value really changed. The state publishes all parts at the end of each change step.

#include "account/gamedata.h"
#include "account/records.h"
#include "news/newsfeed.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <utility>
#include <vector>

namespace quenholt {

class LauncherScreenState;

// Each part is owned by the state (its QObject parent) and lives as long as it.

// The progress line of a download: bytes, files and rate.
class ProgressState : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 shownDone READ shownDone NOTIFY shownDoneChanged)
    Q_PROPERTY(qint64 total READ total NOTIFY totalChanged)
    Q_PROPERTY(qint64 done READ done NOTIFY doneChanged)
    Q_PROPERTY(qint64 fileIndex READ fileIndex NOTIFY filesChanged)
    Q_PROPERTY(qint64 fileCount READ fileCount NOTIFY filesChanged)
    Q_PROPERTY(QString rateText READ rateText NOTIFY rateTextChanged)
    Q_PROPERTY(bool checkingFiles READ isCheckingFiles NOTIFY checkingFilesChanged)
    Q_PROPERTY(bool finishing READ isFinishing NOTIFY finishingChanged)

public:
    explicit ProgressState(LauncherScreenState& state);

    qint64 shownDone() const;
    qint64 total() const;
    qint64 done() const;
    qint64 fileIndex() const;
    qint64 fileCount() const;
    QString rateText() const;
    bool isCheckingFiles() const;
    bool isFinishing() const;

    void publish();

signals:
    void shownDoneChanged();
    void totalChanged();
    void doneChanged();
    void filesChanged();
    void rateTextChanged();
    void checkingFilesChanged();
    void finishingChanged();

private:
    struct Shown {
        qint64 shownDone = 0;
        qint64 total = 0;
        qint64 done = 0;
        qint64 fileIndex = 0;
        qint64 fileCount = 0;
        QString rateText;
        bool checkingFiles = false;
        bool finishing = false;
    };
    Shown current() const;

    const LauncherScreenState& m_state;
    Shown m_shown;
};

// What the account service said about the signed-in player: e-mail, invite, characters, friends and
// the game data their lines are described with. The friends change on their own every half minute.
class AccountState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasEmail READ hasEmail NOTIFY emailChanged)
    Q_PROPERTY(QString email READ emailText NOTIFY emailChanged)
    Q_PROPERTY(bool hasInvite READ hasInvite NOTIFY inviteChanged)
    Q_PROPERTY(QString inviteCode READ inviteCode NOTIFY inviteChanged)
    Q_PROPERTY(qint64 invitesLeft READ invitesLeft NOTIFY inviteChanged)
    Q_PROPERTY(bool hasCharacters READ hasCharacters NOTIFY charactersChanged)
    Q_PROPERTY(QVariantList characters READ characterList NOTIFY charactersChanged)
    Q_PROPERTY(bool hasFriends READ hasFriends NOTIFY friendsChanged)
    Q_PROPERTY(QVariantList friends READ friendList NOTIFY friendsChanged)
    Q_PROPERTY(bool hasGameData READ hasGameData NOTIFY gameDataChanged)
    Q_PROPERTY(QVariantMap gameData READ gameDataMap NOTIFY gameDataChanged)

public:
    explicit AccountState(LauncherScreenState& state);

    bool hasEmail() const;
    QString emailText() const;
    bool hasInvite() const;
    QString inviteCode() const;
    qint64 invitesLeft() const;
    bool hasCharacters() const;
    // {name, isOnline, professionId, professionXp, level}; the level is the game data's for the
    // profession and experience (0 without game data).
    QVariantList characterList() const;
    bool hasFriends() const;
    QVariantList friendList() const;
    bool hasGameData() const;
    // {startingLevel, professions: {id: {name, baseClass, xpToReachLevel}}}; empty without game data.
    QVariantMap gameDataMap() const;

    void publish();

signals:
    void emailChanged();
    void inviteChanged();
    // Also when the game data changes: a character's level comes from it.
    void charactersChanged();
    void friendsChanged();
    void gameDataChanged();

private:
    const LauncherScreenState& m_state;
    std::optional<QString> m_email;
    std::optional<MyInvite> m_invite;
    std::optional<std::vector<AccountCharacter>> m_characters;
    std::optional<std::vector<Friend>> m_friends;
    std::optional<GameData> m_gameData;
};

// The game world's status line.
class WorldState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasWorld READ hasWorld NOTIFY changed)
    Q_PROPERTY(QString worldName READ worldName NOTIFY changed)
    Q_PROPERTY(qint64 worldOnline READ worldOnline NOTIFY changed)
    Q_PROPERTY(qint64 worldCapacity READ worldCapacity NOTIFY changed)

public:
    explicit WorldState(LauncherScreenState& state);

    bool hasWorld() const;
    QString worldName() const;
    qint64 worldOnline() const;
    qint64 worldCapacity() const;

    void publish();

signals:
    void changed();

private:
    const LauncherScreenState& m_state;
    std::optional<WorldStatus> m_shown;
};

// The devlog posts.
class NewsState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList news READ newsList NOTIFY changed)

public:
    explicit NewsState(LauncherScreenState& state);

    // {milestone, title, date, picture, link}
    QVariantList newsList() const;

    void publish();

signals:
    void changed();

private:
    const LauncherScreenState& m_state;
    QList<NewsPost> m_shown;
};

// The settings view: the settings themselves and the note of the last settings action.
class SettingsState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString gameFolder READ gameFolder NOTIFY settingsChanged)
    Q_PROPERTY(QString defaultGameFolder READ defaultGameFolder NOTIFY settingsChanged)
    Q_PROPERTY(bool parallelDownloadsOn READ parallelDownloadsOn NOTIFY settingsChanged)
    Q_PROPERTY(bool hasSettingsNote READ hasSettingsNote NOTIFY noteChanged)
    Q_PROPERTY(QString settingsNote READ settingsNoteText NOTIFY noteChanged)
    Q_PROPERTY(bool settingsNoteIsProblem READ settingsNoteIsProblem NOTIFY noteChanged)

public:
    explicit SettingsState(LauncherScreenState& state);

    QString gameFolder() const;
    QString defaultGameFolder() const;
    bool parallelDownloadsOn() const;
    bool hasSettingsNote() const;
    QString settingsNoteText() const;
    bool settingsNoteIsProblem() const;

    void publish();

signals:
    void settingsChanged();
    void noteChanged();

private:
    struct Settings {
        QString gameFolder;
        QString defaultGameFolder;
        bool parallelDownloads = false;
        bool operator==(const Settings&) const = default;
    };
    Settings currentSettings() const;

    const LauncherScreenState& m_state;
    // The settings are read from their file only once something shows them: until then there is
    // nothing to announce.
    mutable std::optional<Settings> m_shownSettings;
    std::pair<std::optional<QString>, bool> m_shownNote; // and whether it tells of a problem
};

// Replaces `shown` with `now` when they differ; true when they did. Taken by reference: on every
// progress step each group compares its lists, which are copied only when they changed.
template <typename T> bool replaceShown(T& shown, const T& now)
{
    if (shown == now)
        return false;
    shown = now;
    return true;
}

} // namespace quenholt
