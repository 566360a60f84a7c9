/*
 * Holds the signed-in player's invite, e-mail address, characters and friends along with the game
 * data, and keeps the two list models in step with them. fetch gathers everything but the friends
 * without touching a member, and take then stores the result through the setters; refreshFriends
 * asks for the friends and stores them itself. A setter announces a value only when setField
 * reports a change, and the lists are described again before the signal, so whoever handles it
 * finds the new rows.
 */
#include "controller/accountpart.h"

#include "common/failure.h"
#include "common/log.h"
#include "controller/log.h"
#include "controller/setfield.h"

#include <QPointer>

namespace quenholt {

namespace {

// Awaits one request of the account's data: its answer, or none when it failed (the failure is logged).
template <typename T> QCoro::Task<std::optional<T>> answerOf(QCoro::Task<T> request, const char* doing)
{
    // Only a Failure becomes "none"; an exception of another type passes on to whoever awaits
    // this.
    try {
        co_return co_await std::move(request);
    } catch (const Failure& caught) {
        logCaught(controllerLog, doing, caught);
    }
    co_return std::nullopt;
}

// Takes an answer into `into`; false when there was none.
template <typename T> bool takeAnswer(std::optional<T> answer, T& into)
{
    if (!answer)
        return false;
    into = std::move(*answer);
    return true;
}

} // namespace

AccountPart::AccountPart(const AppLocalizations& texts, SessionSource session, std::function<bool()> isSignedIn,
                         Redraw redraw, QObject* parent)
    : QObject(parent)
    , m_session(std::move(session))
    , m_redraw(std::move(redraw))
    , m_isSignedIn(std::move(isSignedIn))
    , m_characterList(new CharacterList(texts, this))
    , m_friendList(new FriendList(this))
{
}

void AccountPart::setEmail(std::optional<QString> value)
{
    if (setField(m_email, std::move(value)))
        emit emailChanged();
}

void AccountPart::setInvite(std::optional<MyInvite> value)
{
    if (setField(m_invite, std::move(value)))
        emit inviteChanged();
}

void AccountPart::setCharacters(std::optional<std::vector<AccountCharacter>> value)
{
    if (!setField(m_characters, std::move(value)))
        return;
    describeLists();
    emit charactersChanged();
}

void AccountPart::setFriends(std::optional<std::vector<Friend>> value)
{
    if (!setField(m_friends, std::move(value)))
        return;
    describeLists();
    emit friendsChanged();
}

void AccountPart::setGameData(std::optional<GameData> value)
{
    if (!setField(m_gameData, std::move(value)))
        return;
    describeLists();
    emit gameDataChanged();
    // The characters' descriptions are worded from the game data, so they may have changed too.
    emit charactersChanged();
}

void AccountPart::describeLists()
{
    // Missing data show as an empty list. Both lists are described each time, but one whose rows
    // come out equal is not reset.
    m_characterList->show(m_characters.value_or(std::vector<AccountCharacter>{}), m_gameData);
    m_friendList->show(m_friends.value_or(std::vector<Friend>{}), m_gameData);
}

void AccountPart::take(Data data)
{
    setInvite(std::move(data.invite));
    setEmail(std::move(data.email));
    // A request can succeed and still bring no game data; those already held then stay. They are
    // set before the characters, so the new characters are described with them.
    if (data.gameData)
        setGameData(std::move(data.gameData));
    setCharacters(std::move(data.characters));
}

void AccountPart::forget()
{
    // The game data are kept, as they do not belong to the account.
    setInvite(std::nullopt);
    setEmail(std::nullopt);
    setCharacters(std::nullopt);
    setFriends(std::nullopt);
}

QCoro::Task<AccountPart::Data> AccountPart::fetch(std::shared_ptr<AccountSession> session)
{
    // All four run at once; each is awaited to its end before the answers are used.
    auto inviteRequest = session->client->myInvite();
    auto emailRequest = session->client->email();
    auto charactersRequest = session->client->characters();
    auto gameDataRequest = session->client->gameData();
    Data data;
    // answerOf swallows a Failure, so one failed request does not keep the others from being
    // awaited.
    auto invite = co_await answerOf(std::move(inviteRequest), "fetching the invite");
    auto email = co_await answerOf(std::move(emailRequest), "fetching the e-mail address");
    auto characters = co_await answerOf(std::move(charactersRequest), "fetching the characters");
    auto gameData = co_await answerOf(std::move(gameDataRequest), "fetching the game data");
    bool fetched = takeAnswer(std::move(invite), data.invite);
    // takeAnswer stands left of the && so that it runs even after an earlier answer was missing.
    fetched = takeAnswer(std::move(email), data.email) && fetched;
    fetched = takeAnswer(std::move(characters), data.characters) && fetched;
    fetched = takeAnswer(std::move(gameData), data.gameData) && fetched;
    // All or nothing: a single failed request discards the answers of the other three.
    if (!fetched)
        throw AuthException(AuthFailure::unavailable);
    co_return data;
}

QCoro::Task<void> AccountPart::refreshFriends()
{
    // Kept to compare with the current session after the wait; it also keeps the client in use
    // alive until then.
    const auto asked = m_session();
    if (!m_isSignedIn() || !asked)
        co_return;
    QPointer<AccountPart> self(this);
    std::optional<std::vector<Friend>> list;
    try {
        auto request = asked->client->friends();
        list = co_await std::move(request);
    } catch (const Failure& caught) {
        // Uses no member, so it needs no check that this object still exists.
        logCaught(controllerLog, "refreshing the friends", caught);
        co_return; // the list shown stays
    }
    // An answer for a client that has been replaced, or that comes after the player left the
    // signed-in stages, is dropped.
    if (!self || !list || !m_isSignedIn() || m_session() != asked)
        co_return;
    setFriends(std::move(list));
    m_redraw();
}

} // namespace quenholt
