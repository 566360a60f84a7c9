#pragma once

// The development service's devlog: its posts as plain data. The service builds the feed and the
// post pages from this table; the picture generator (art/) paints a picture for every post that
// has one, so the two can't drift apart. No dependencies, so that both can include it.

#include <array>
#include <cstdint>
#include <string_view>

namespace quenholt::devserver {

// What a post's picture shows; the generator paints each kind with its own seed.
enum class Scene { harbour, forge, lanterns, fens, ramparts, trail, ridges, village };

// How the feed states a post's "picture" and "small" members.
enum class PictureMember { absent, yes, no, text }; // text: the string "true" (not a picture)
enum class SmallMember { absent, yes, no, number }; // number: 1 (not the JSON value true)

struct DevlogPost {
    std::string_view slug;
    std::string_view title;
    std::string_view milestone; // as the feed gives it; empty: no "milestone" member
    std::string_view date;      // as the feed gives it; empty: no "date" member
    PictureMember picture;
    SmallMember small;
    Scene scene;           // only used when there are pictures
    std::uint32_t seed;    // varies the scene
    std::string_view text; // the page's paragraphs, separated by blank lines
};

// Whether the service serves pictures for the post ("<slug>.webp" and "<slug>-small.webp"). A
// post whose feed entry says it has none still gets none.
constexpr bool hasPictures(const DevlogPost& post)
{
    return post.picture == PictureMember::yes;
}

// Newest first, as the feed lists them. Some entries carry odd optional members on purpose (a
// milestone that is too long, a date with a time of day, "picture" as a string, "small" as a
// number): the launcher keeps those posts with the member emptied.
inline constexpr std::array<DevlogPost, 12> devlogPosts{{
    {"harbour-district", "The harbour district opens its gates", "Alpha 0.12", "2026-12-10", PictureMember::yes,
     SmallMember::absent, Scene::harbour, 11,
     "The harbour district is the largest addition to Veldspire since the first alpha. Twelve new quays, a fish "
     "market that opens before dawn and a ferry to the salt flats are all yours to explore.\n\n"
     "Ship owners can now register a berth with the harbour master. A berth holds one vessel and stores what "
     "its crew brings back, so long voyages no longer end with a full pack and a long walk."},
    {"forge-rework", "Forges, bellows and the new smithing loop", "Alpha 0.12", "2026-11-28", PictureMember::yes,
     SmallMember::yes, Scene::forge, 23,
     "Smithing used to be a single button. From this release on a forge has a temperature that you keep up with "
     "the bellows, and the metal you work has a colour that tells you when it is ready.\n\n"
     "Blacksmiths who reached level five keep their recipes; everyone else learns the new loop from Old Harrow "
     "at the forge by the east gate."},
    {"winter-festival", "Lanterns over Veldspire: the winter festival", "Community event", "2026-11-20",
     PictureMember::yes, SmallMember::no, Scene::lanterns, 37,
     "For two weeks in December the old town fills with paper lanterns. Bring yours to the bridge on the last "
     "night of the festival and send it up with everyone else's.\n\n"
     "Lantern paper drops from every creature in the Frostmere woods while the festival lasts."},
    {"launcher-1-11", "Launcher 1.11: faster patching with deltas", "Launcher", "2026-11-12", PictureMember::absent,
     SmallMember::absent, Scene::village, 0,
     "The launcher now downloads only what changed between two releases of the game. A typical weekly update "
     "goes from several hundred megabytes to a few dozen.\n\n"
     "If a download is cut short, the launcher picks it up where it stopped the next time you press Update."},
    {"cartographers-guild", "Mapping the Greywater fens with the cartographers' guild", "Alpha 0.11",
     "2026-10-30T18:00", PictureMember::yes, SmallMember::yes, Scene::fens, 41,
     "The Greywater fens were the last blank corner of the continent map. Cartographers of level three and "
     "above can now take survey contracts from the guild hall in Marrowgate.\n\n"
     "Every surveyed landmark appears on the maps of all players who visit it afterwards, with the surveyor's "
     "name in the legend."},
    {"herbalism-seasons", "Herbs that follow the seasons", "Alpha 0.11", "2026-10-16", PictureMember::text,
     SmallMember::absent, Scene::village, 0,
     "Herbs now grow, flower and wither with the in-game seasons. Winterroot can only be dug up after the first "
     "frost, and sunpetal is gone by the end of summer.\n\n"
     "Herbalists get a seasonal almanac that shows what grows where in the weeks to come."},
    {"wardens-watch", "Wardens on the wall: a first look at sieges", "Alpha 0.11", "2026-10-02", PictureMember::yes,
     SmallMember::number, Scene::ramparts, 53,
     "Sieges are coming to the border forts. This post shows the first playable version: wardens hold the wall, "
     "rangers keep the approaches clear and smiths repair the gate while the fight goes on.\n\n"
     "We will run test sieges on the weekend servers before they reach the main world."},
    {"server-move", "A new home for the Veldspire servers", "", "2026-09-18", PictureMember::no, SmallMember::yes,
     Scene::village, 0,
     "The world servers moved to a new data centre this week. Ping times in most of Europe dropped by a third, "
     "and the nightly restart now takes under a minute.\n\n"
     "Nothing changes for you: your characters and their belongings moved with the world."},
    {"ranger-trails", "Ranger trails and the long road north", "Alpha 0.10", "2026-09-05", PictureMember::yes,
     SmallMember::yes, Scene::trail, 67,
     "Rangers can now blaze trails. A blazed trail is faster to travel for everyone and shows up on the maps of "
     "the ranger's friends.\n\n"
     "The long road north to the Frostmere woods is the first trail the studio blazed for you."},
    {"art-direction", "Painting the sky: notes on our art direction", "", "", PictureMember::yes, SmallMember::absent,
     Scene::ridges, 79,
     "People often ask why Veldspire looks the way it does. The short answer: layered hills, a sky that moves "
     "through the whole day, and a small palette of warm lights against cool shadows.\n\n"
     "This post walks through how a single view of the ridges is put together, from the sky gradient to the "
     "last line of hills."},
    {"invite-waves", "Invite waves for the closed alpha", "Alpha 0.10", "2026-08-22", PictureMember::absent,
     SmallMember::absent, Scene::village, 0,
     "Every player of the closed alpha now has an invite code with three uses. You find it on the launcher's "
     "main screen once you are signed in.\n\n"
     "Friends you invite start in your home village."},
    {"first-steps", "First steps in Marrowgate", "Alpha 0.9", "2026-08-08", PictureMember::yes, SmallMember::yes,
     Scene::village, 83,
     "A walk through the starting town: the market square, the guild halls of the five professions and the "
     "road out of the gates.\n\n"
     "New characters begin their story at the well in the middle of the square."},
}};

} // namespace quenholt::devserver
