/*
 * Plain value records of account and world data, each compared field by field through a defaulted
 * operator==.
 */
#pragma once

#include <QString>

#include <cstdint>

namespace quenholt {

struct Friend {
    QString name;
    bool isOnline = false;
    QString professionId; // "" when unknown
    // Covers isOnline too: a friend who only goes from offline to online makes an unequal record.
    bool operator==(const Friend&) const = default;
};

struct AccountCharacter {
    QString name;
    bool isOnline = false;
    QString professionId; // "" when the character has no profession yet
    std::int64_t professionXp = 0;
    bool operator==(const AccountCharacter&) const = default;
};

struct MyInvite {
    QString code;
    std::int64_t usesLeft = 0;
    bool operator==(const MyInvite&) const = default;
};

struct WorldStatus {
    QString name;
    std::int64_t online = 0;
    std::int64_t capacity = 0;
    bool operator==(const WorldStatus&) const = default;
};

} // namespace quenholt
