/*
 * Makes up the content of the demo world: one JSON document of professions with their experience
 * tables, and the characters and friends of the demo account. Everything is built anew on each
 * call, and the parts are tied together by profession ids alone.
 */
#include "demodata.h"

namespace quenholt::devserver {

namespace {

using Json = nlohmann::ordered_json;

Json profession(const char* id, const char* name, const char* baseClass, std::vector<std::int64_t> xp)
{
    return Json{{"id", id},
                {"name", Json{{"en", name}}},
                {"baseClass", Json{{"en", baseClass}}},
                {"xpToReachLevel", std::move(xp)}};
}

} // namespace

Json gameDataDocument()
{
    // The tables go to profession() by value, so each entry owns a copy and one vector can serve
    // several professions.
    const std::vector<std::int64_t> crafting{0, 100, 250, 450, 700, 1000, 1400, 1900, 2500, 3200};
    const std::vector<std::int64_t> adventuring{0, 150, 400, 800, 1400, 2200, 3200, 4500};
    return Json{{"startingLevel", 1},
                {"professions", Json::array({
                                    profession("blacksmith", "Blacksmith", "Artisan", crafting),
                                    profession("herbalist", "Herbalist", "Artisan", crafting),
                                    profession("ranger", "Ranger", "Wayfarer", adventuring),
                                    profession("cartographer", "Cartographer", "Wayfarer", adventuring),
                                    profession("warden", "Warden", "Guardian", adventuring),
                                })}};
}

std::vector<CharacterRecord> demoCharacters()
{
    // The ids must match those in gameDataDocument(). Read against its tables, 1520 falls between
    // the crafting entries 1400 and 1900, while 4700 is past the last adventuring entry, 4500.
    return {
        {"Ilsa Marrowind", false, "blacksmith", 1520},
        {"Tobren Ashcombe", false, "ranger", 260},
        {"Maren Quill", false, "cartographer", 4700},
        {"Wren", false, "", 0}, // made, but no profession chosen yet
    };
}

std::vector<FriendRecord> demoFriends()
{
    return {
        {"Corvin Hale", true, "blacksmith"}, {"Maelis Dunmore", false, "herbalist"},
        {"Perrin Vask", true, "ranger"},     {"Sabeth Orrin", false, "warden"},
        {"Jory Fenwick", true, ""},          {"Talia Brack", false, "cartographer"},
    };
}

} // namespace quenholt::devserver
