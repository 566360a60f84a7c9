/*
 * Picks the catalogue text that suits a measured rate and remaining time; describeRate joins the
 * other two functions' results.
 */
#include "l10n/ratetexts.h"

#include "l10n/applocalizations.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quenholt {

using std::chrono::microseconds;

QString describeSpeed(const AppLocalizations& messages, double bytesPerSecond)
{
    const double kilobytes = std::round(bytesPerSecond / 1000.0); // halves away from zero
    // Compares the rounded figure, so 999,600 bytes per second reads "1.0 MB/s", not "1000 KB/s".
    // A crawl of 200 bytes per second still shows 1 KB/s.
    if (kilobytes < 1000)
        return messages.downloadSpeedKilobytes(std::max<qint64>(qint64(kilobytes), 1));
    return messages.downloadSpeed(bytesPerSecond / 1'000'000.0);
}

QString describeTimeLeft(const AppLocalizations& messages, microseconds timeLeft)
{
    const std::int64_t minutes = std::chrono::duration_cast<std::chrono::minutes>(timeLeft).count();
    // Durations are cut, not rounded: 59.9 seconds read "59 s left".
    if (minutes < 1)
        return messages.timeLeftSeconds(std::chrono::duration_cast<std::chrono::seconds>(timeLeft).count());
    const std::int64_t hours = minutes / 60;
    if (hours < 1)
        return messages.timeLeftMinutes(minutes);
    const std::int64_t rest = minutes % 60;
    // 125 minutes give 2 h 5 min, 120 just 2 h.
    return rest != 0 ? messages.timeLeftHours(hours, rest) : messages.timeLeftHoursOnly(hours);
}

QString describeRate(const AppLocalizations& messages, std::optional<double> bytesPerSecond,
                     std::optional<microseconds> timeLeft)
{
    // Without a rate, any time left is ignored.
    if (!bytesPerSecond)
        return messages.measuringSpeed();
    if (!timeLeft)
        return messages.waitingForData();
    return messages.downloadRate(describeSpeed(messages, *bytesPerSecond), describeTimeLeft(messages, *timeLeft));
}

} // namespace quenholt
