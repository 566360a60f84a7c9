#pragma once

#include <QMap>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <vector>

namespace quenholt {

// One profession: its names and the total experience for each level.
struct RoadInfo {
    QString name;
    QString baseClass;
    // Entry k is the total experience at which level k+1 is reached (entry 0 is never consulted).
    std::vector<std::int64_t> xpToReachLevel;
    bool operator==(const RoadInfo&) const = default;
};

// The game data file "launcher/game-data.json": the professions and their level tables.
struct GameData {
    std::int64_t startingLevel = 1;
    QMap<QString, RoadInfo> professions;

    // The game data of the service, or nothing on an ordinary failure. An answer of the wrong shape
    // fails with MalformedAnswer.
    static QCoro::Task<std::optional<GameData>> fetch(QUrl base, QNetworkAccessManager* http);
    // Fails with FormatError when the text is not JSON, MalformedAnswer when it has the wrong shape.
    static GameData parse(const QByteArray& text);

    // The level a character with `xp` experience in the profession is shown at (at least 1).
    std::int64_t levelFor(const QString& professionId, std::int64_t xp) const;

    bool operator==(const GameData&) const = default;
};

} // namespace quenholt
