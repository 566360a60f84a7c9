#pragma once

// What the account service said about the signed-in player: the e-mail address, the invite code,
// the characters, the friends and the game data their lines are described with. It fetches the
// account's data for the game update flow and refreshes the friends on its own.

#include "account/gamedata.h"
#include "account/records.h"
#include "controller/accountlists.h"
#include "controller/accountsession.h"
#include "controller/seams.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace quenholt {

class AppLocalizations;

class AccountPart : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasEmail READ hasEmail NOTIFY emailChanged)
    Q_PROPERTY(QString email READ emailText NOTIFY emailChanged)
    Q_PROPERTY(bool hasInvite READ hasInvite NOTIFY inviteChanged)
    Q_PROPERTY(QString inviteCode READ inviteCode NOTIFY inviteChanged)
    // A real in QML (no 64-bit integer there); C++ reads the 64-bit count.
    Q_PROPERTY(double invitesLeft READ invitesLeft NOTIFY inviteChanged)
    Q_PROPERTY(bool hasCharacters READ hasCharacters NOTIFY charactersChanged)
    Q_PROPERTY(quenholt::CharacterList* characterList READ characterList CONSTANT)
    Q_PROPERTY(bool hasFriends READ hasFriends NOTIFY friendsChanged)
    Q_PROPERTY(quenholt::FriendList* friendList READ friendList CONSTANT)
    Q_PROPERTY(bool hasGameData READ hasGameData NOTIFY gameDataChanged)

public:
    // The four values the game update flow fetches together; each may be missing.
    struct Data {
        std::optional<MyInvite> invite;
        std::optional<QString> email;
        std::optional<std::vector<AccountCharacter>> characters;
        std::optional<GameData> gameData;
    };

    // `texts` outlives the part; `session` gives the controller's account client, `isSignedIn` whether
    // the player is in a signed-in stage (the friends are fetched and kept only then).
    AccountPart(const AppLocalizations& texts, SessionSource session, std::function<bool()> isSignedIn, Redraw redraw,
                QObject* parent);

    const std::optional<QString>& email() const { return m_email; }
    const std::optional<MyInvite>& invite() const { return m_invite; }
    const std::optional<std::vector<AccountCharacter>>& characters() const { return m_characters; }
    const std::optional<std::vector<Friend>>& friends() const { return m_friends; }
    const std::optional<GameData>& gameData() const { return m_gameData; }
    bool hasEmail() const { return m_email.has_value(); }
    QString emailText() const { return m_email.value_or(QString()); }
    bool hasInvite() const { return m_invite.has_value(); }
    QString inviteCode() const { return m_invite ? m_invite->code : QString(); }
    qint64 invitesLeft() const { return m_invite ? m_invite->usesLeft : 0; }
    bool hasCharacters() const { return m_characters.has_value(); }
    bool hasFriends() const { return m_friends.has_value(); }
    bool hasGameData() const { return m_gameData.has_value(); }
    CharacterList* characterList() const { return m_characterList; }
    FriendList* friendList() const { return m_friendList; }

    // Each announces its own change, and only a real one. The lists are described with the game data.
    void setEmail(std::optional<QString> value);
    void setInvite(std::optional<MyInvite> value);
    void setCharacters(std::optional<std::vector<AccountCharacter>> value);
    void setFriends(std::optional<std::vector<Friend>> value);
    void setGameData(std::optional<GameData> value);
    // What a finished game update fetched: the game data only when some was fetched.
    void take(Data data);
    // Signed out: nothing of the player is kept but the game data.
    void forget();

    // The four values, fetched at once. Fails with AuthException(unavailable) when an answer had the
    // wrong shape; a request that fails otherwise leaves its value missing.
    static QCoro::Task<Data> fetch(std::shared_ptr<AccountSession> session);
    // Fetches the friends while signed in; the list shown stays when that fails.
    QCoro::Task<void> refreshFriends();

signals:
    void emailChanged();
    void inviteChanged();
    // Also when the game data changes: a character's line comes from it.
    void charactersChanged();
    void friendsChanged();
    void gameDataChanged();

private:
    void describeLists();

    SessionSource m_session;
    Redraw m_redraw;
    std::function<bool()> m_isSignedIn;
    std::optional<QString> m_email;
    std::optional<MyInvite> m_invite;
    std::optional<std::vector<AccountCharacter>> m_characters;
    std::optional<std::vector<Friend>> m_friends;
    std::optional<GameData> m_gameData;
    CharacterList* m_characterList;
    FriendList* m_friendList;
};

} // namespace quenholt
