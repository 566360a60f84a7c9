#pragma once

// The characters and friends of the signed-in player as the screen lists them: one row per entry,
// with each line already worded, so that a screen only lays the rows out.

#include "account/gamedata.h"
#include "account/records.h"

#include <QAbstractListModel>
#include <QString>

#include <optional>
#include <vector>

namespace quenholt {

class AppLocalizations;

// One row of a list of people the screen shows: a name, whether they are online, and one more line
// (a character's description, a friend's profession).
struct PersonRow {
    QString name;
    bool isOnline = false;
    QString line;
    bool operator==(const PersonRow&) const = default;
};

// A list of people's rows. Roles: name, isOnline and the line under the name by a role name of its own.
// The rows are replaced whole, and the screen's rows are made again only when they differ.
class PersonList : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { nameRole = Qt::UserRole + 1, isOnlineRole, lineRole };

    PersonList(QByteArray lineRoleName, QObject* parent);

    const std::vector<PersonRow>& rows() const { return m_rows; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    void replaceRows(std::vector<PersonRow> rows);

private:
    QByteArray m_lineRoleName;
    std::vector<PersonRow> m_rows;
};

// The characters, in the service's order. Roles: name, isOnline, description (the line under the
// name: base class, profession and level; "" when the profession is not in the game data).
class CharacterList : public PersonList {
    Q_OBJECT

public:
    // `texts` outlives the list.
    CharacterList(const AppLocalizations& texts, QObject* parent);

    // The rows for these characters, described with this game data (levels and professions).
    static std::vector<PersonRow> rowsFor(const AppLocalizations& texts,
                                          const std::vector<AccountCharacter>& characters,
                                          const std::optional<GameData>& gameData);
    void show(const std::vector<AccountCharacter>& characters, const std::optional<GameData>& gameData);

private:
    const AppLocalizations& m_texts;
};

// The friends the screen shows: those online first, then by name without regard to case, and only the
// first `shownAtMost`. Roles: name, isOnline, professionName ("" when not in the game data).
// `onlineCount` counts every friend online, shown or not.
class FriendList : public PersonList {
    Q_OBJECT
    Q_PROPERTY(int onlineCount READ onlineCount NOTIFY onlineCountChanged)

public:
    static constexpr int shownAtMost = 6;

    explicit FriendList(QObject* parent);

    // The friends in the order they are shown (all of them).
    static std::vector<Friend> sorted(std::vector<Friend> friends);
    void show(const std::vector<Friend>& friends, const std::optional<GameData>& gameData);
    int onlineCount() const { return m_onlineCount; }

signals:
    void onlineCountChanged();

private:
    int m_onlineCount = 0;
};

} // namespace quenholt
