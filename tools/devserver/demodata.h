#pragma once

// What the development service knows of the game itself (its world and the game data file), and
// the demo account's characters and friends.

#include "accountbook.h"

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

namespace quenholt::devserver {

inline constexpr std::string_view demoEmail = "demo@veldspire.test";
inline constexpr std::string_view worldName = "Veldspire";

// The game data document: the professions with their names and experience tables.
nlohmann::ordered_json gameDataDocument();

std::vector<CharacterRecord> demoCharacters();
std::vector<FriendRecord> demoFriends();

// Players the demo world shows as online before anyone starts the game, and what it holds.
inline constexpr int demoPlayersOnline = 1287;
inline constexpr int worldCapacity = 2500;

} // namespace quenholt::devserver
