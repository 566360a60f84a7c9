#pragma once

// A signed-in player's account as the screen's tests and the screen benchmark show it.

#include "account/gamedata.h"
#include "account/records.h"
#include "controller/accountpart.h"
#include "controller/worldpart.h"

#include <QString>

#include <optional>
#include <vector>

namespace quenholt::test {

struct SampleAccount {
    QString email = QStringLiteral("maren@example.com");
    MyInvite invite{QStringLiteral("VELD-7Q2K-M4XP"), 3};
    GameData gameData;
    std::vector<AccountCharacter> characters;
    std::vector<Friend> friends;
    WorldStatus world{QStringLiteral("Veldhollow"), 212, 500};

    // Into the controller's account and world parts, as the flows fill them.
    void showIn(AccountPart& account, WorldPart& worldLine) &&
    {
        account.setEmail(std::move(email));
        account.setInvite(invite);
        account.setGameData(std::move(gameData));
        account.setCharacters(std::move(characters));
        account.setFriends(std::move(friends));
        worldLine.setWorld(std::move(world));
    }
};

inline SampleAccount sampleAccount()
{
    SampleAccount account;
    account.gameData.startingLevel = 1;
    account.gameData.professions.insert(
        QStringLiteral("smith"), RoadInfo{QStringLiteral("Blacksmith"), QStringLiteral("Crafter"), {0, 100, 300, 600}});
    account.gameData.professions.insert(QStringLiteral("herb"),
                                        RoadInfo{QStringLiteral("Herbalist"), QStringLiteral("Gatherer"), {0, 50}});
    account.characters = {
        {QStringLiteral("Maren Ashdown"), true, QStringLiteral("smith"), 350},
        {QStringLiteral("Tobbe"), false, QString(), 0},
        {QStringLiteral("Quill"), false, QStringLiteral("unknown"), 10},
    };
    // Eight friends, three online; sorted, the online ones come first, by name without regard to case.
    account.friends = {
        {QStringLiteral("aldo"), false, QStringLiteral("herb")},
        {QStringLiteral("Brisk"), true, QStringLiteral("smith")},
        {QStringLiteral("corm"), true, QString()},
        {QStringLiteral("Dela"), false, QString()},
        {QStringLiteral("Eyvind"), false, QString()},
        {QStringLiteral("Ansa"), true, QStringLiteral("herb")},
        {QStringLiteral("Fenn"), false, QString()},
        {QStringLiteral("Gisla"), false, QString()},
    };
    return account;
}

} // namespace quenholt::test
