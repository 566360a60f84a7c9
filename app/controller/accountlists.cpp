/*
 * Turns characters and friends into worded rows and serves them to the screen as flat list models.
 * Both lists build a complete vector of rows from the records and the game data, then hand it to
 * replaceRows, which resets the model only if something differs. The rows keep copies of the
 * texts, so new game data reach the screen only through another call of show.
 */
#include "controller/accountlists.h"

#include "l10n/applocalizations.h"

#include <algorithm>

namespace quenholt {

namespace {

// The result points into `gameData` and is valid only while that stays alive and unchanged. Null
// means no game data or an unknown id.
const RoadInfo* professionOf(const std::optional<GameData>& gameData, const QString& id)
{
    if (!gameData)
        return nullptr;
    const auto found = gameData->professions.constFind(id);
    return found == gameData->professions.cend() ? nullptr : &found.value();
}

} // namespace

// ---- People

PersonList::PersonList(QByteArray lineRoleName, QObject* parent)
    : QAbstractListModel(parent)
    , m_lineRoleName(std::move(lineRoleName))
{
}

int PersonList::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row of this flat list, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant PersonList::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const PersonRow& row = m_rows[std::size_t(index.row())];
    switch (role) {
    case nameRole:
        return row.name;
    case isOnlineRole:
        return row.isOnline;
    case lineRole:
        return row.line;
    default:
        return {};
    }
}

QHash<int, QByteArray> PersonList::roleNames() const
{
    return {{nameRole, "name"}, {isOnlineRole, "isOnline"}, {lineRole, m_lineRoleName}};
}

void PersonList::replaceRows(std::vector<PersonRow> rows)
{
    // A reset makes views rebuild their rows, so equal content must not cause one.
    if (rows == m_rows)
        return;
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// ---- Characters

CharacterList::CharacterList(const AppLocalizations& texts, QObject* parent)
    : PersonList("description", parent)
    , m_texts(texts)
{
}

std::vector<PersonRow> CharacterList::rowsFor(const AppLocalizations& texts,
                                              const std::vector<AccountCharacter>& characters,
                                              const std::optional<GameData>& gameData)
{
    std::vector<PersonRow> rows;
    rows.reserve(characters.size());
    for (const AccountCharacter& character : characters) {
        QString description;
        // Three cases: no profession chosen yet gives the "to be made" text, a known one its line
        // with the level worked out from the experience, and an unknown one leaves the description
        // empty. A road that was found implies that the game data are set, so they can be
        // dereferenced there.
        if (character.professionId.isEmpty()) {
            description = texts.characterToBeMade();
        } else if (const RoadInfo* road = professionOf(gameData, character.professionId)) {
            description = texts.characterLine(road->baseClass, road->name,
                                              gameData->levelFor(character.professionId, character.professionXp));
        }
        rows.push_back(PersonRow{character.name, character.isOnline, description});
    }
    return rows;
}

void CharacterList::show(const std::vector<AccountCharacter>& characters, const std::optional<GameData>& gameData)
{
    replaceRows(rowsFor(m_texts, characters, gameData));
}

// ---- Friends

FriendList::FriendList(QObject* parent)
    : PersonList("professionName", parent)
{
}

// Bob (online), anna (offline) and Carl (online) come out as Bob, Carl, anna. The sort is stable,
// so names that differ only in case keep the order they came in.
std::vector<Friend> FriendList::sorted(std::vector<Friend> friends)
{
    // By UTF-16 code units of the lower-case names, as the player reads an alphabetical list.
    std::stable_sort(friends.begin(), friends.end(), [](const Friend& a, const Friend& b) {
        if (a.isOnline != b.isOnline)
            return a.isOnline;
        return a.name.toLower() < b.name.toLower();
    });
    return friends;
}

void FriendList::show(const std::vector<Friend>& friends, const std::optional<GameData>& gameData)
{
    const std::vector<Friend> inOrder = sorted(friends);
    std::vector<PersonRow> rows;
    // The cut comes after sorting, so offline friends are the first to be left out.
    for (std::size_t i = 0; i < inOrder.size() && i < std::size_t(shownAtMost); ++i) {
        const RoadInfo* road = professionOf(gameData, inOrder[i].professionId);
        rows.push_back(PersonRow{inOrder[i].name, inOrder[i].isOnline, road ? road->name : QString()});
    }
    replaceRows(std::move(rows));
    // Counted over the full list: with 9 friends of whom 8 are online, 6 rows are shown and the
    // count is 8.
    const int online = int(std::count_if(friends.begin(), friends.end(), [](const Friend& f) { return f.isOnline; }));
    if (online != m_onlineCount) {
        m_onlineCount = online;
        emit onlineCountChanged();
    }
}

} // namespace quenholt
