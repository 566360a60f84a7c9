/*
 * Downloads the service's game data, checks its shape and answers which level an amount of
 * experience stands for. fetch() gets the file and hands its body to parse(), which builds the
 * table of professions by id. levelFor() then works on that table alone, without any request.
 */
#include "account/gamedata.h"

#include "account/log.h"
#include "common/failure.h"
#include "common/http.h"
#include "common/json.h"
#include "common/log.h"
#include "common/url.h"

#include <algorithm>

namespace quenholt {

namespace {

// A text keyed by language; the launcher shows English, and "" when there is none.
QString localized(const Json& profession, std::string_view key)
{
    // The member itself must be there and be an object; only its English text may be absent.
    const Json& text = requireObject(requireMember(profession, key), key);
    return toQString(optionalString(text, "en").value_or(std::string()));
}

} // namespace

QCoro::Task<std::optional<GameData>> GameData::fetch(QUrl base, QNetworkAccessManager* http)
{
    try {
        const HttpResponse response =
            co_await httpGet(http, resolveAddress(base, QStringLiteral("launcher/game-data.json")));
        if (response.status != 200)
            co_return std::nullopt;
        co_return parse(response.body);
    } catch (const MalformedAnswer&) {
        // Passed on ahead of the Failure handler below, which would log it and give nothing.
        throw;
    } catch (const Failure& caught) {
        logCaught(accountLog, "fetching the game data", caught);
        co_return std::nullopt;
    }
}

GameData GameData::parse(const QByteArray& text)
{
    const Json document = parseJson(text);
    requireObject(document, "the game data");
    GameData data;
    // A missing startingLevel counts as 1, which leaves the levels from the tables as they are.
    data.startingLevel = optionalInteger(document, "startingLevel").value_or(1);
    for (const Json& entry : requireArray(requireMember(document, "professions"), "\"professions\"")) {
        requireObject(entry, "a profession");
        RoadInfo road;
        const QString id = toQString(requireString(entry, "id"));
        road.name = localized(entry, "name");
        road.baseClass = localized(entry, "baseClass");
        for (const Json& xp : requireArray(requireMember(entry, "xpToReachLevel"), "\"xpToReachLevel\"")) {
            // Checked before the conversion, since get() would quietly turn 150.5 into 150.
            if (!isInteger(xp))
                throw MalformedAnswer("an entry of \"xpToReachLevel\" is not an integer");
            road.xpToReachLevel.push_back(xp.get<std::int64_t>());
        }
        data.professions.insert(id, road); // a later profession with the same id wins
    }
    return data;
}

std::int64_t GameData::levelFor(const QString& professionId, std::int64_t xp) const
{
    std::int64_t level = 1;
    const auto road = professions.constFind(professionId);
    if (road != professions.constEnd()) {
        const auto& table = road->xpToReachLevel;
        // With the table 0, 100, 250, an experience of 120 passes entry 1 (level 2) and stops at
        // entry 2; 250 reaches level 3, and more stays there. The loop stops at the first entry
        // not reached, so the table must be in ascending order.
        for (std::size_t i = 1; i < table.size(); ++i) {
            if (xp < table[i])
                break;
            level = std::int64_t(i) + 1;
        }
    }
    // An unknown profession arrives here with level 1. The starting level is a floor: with a
    // starting level of 5, a computed 2 is shown as 5.
    return std::max(level, startingLevel);
}

} // namespace quenholt
