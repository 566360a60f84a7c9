#include "installer/downloadspeed.h"

#include "l10n/applocalizations.h"

#include <algorithm>
#include <cmath>

namespace quenholt {

using std::chrono::microseconds;

void DownloadSpeed::add(std::int64_t done, microseconds at)
{
    // A restart or a clock reset begins a new history.
    if (!m_samples.empty() && (done < m_samples.back().done || at < m_samples.back().at))
        m_samples.clear();
    m_samples.push_back({at, done});
    // Keep the newest sample that still lies a whole window back, so the span reaches that far.
    while (m_samples.size() >= 3 && at - m_samples[1].at >= window)
        m_samples.pop_front();
}

SpeedEstimate DownloadSpeed::estimate(std::int64_t total) const
{
    if (m_samples.size() < 2)
        return {};
    const Sample& oldest = m_samples.front();
    const Sample& newest = m_samples.back();
    const std::int64_t span = (newest.at - oldest.at).count();
    if (span < minimum.count())
        return {};
    const double rate = double(newest.done - oldest.done) * 1'000'000.0 / double(span);
    if (rate < 1) {
        if (span < window.count())
            return {};
        return {0.0, std::nullopt};
    }
    const std::int64_t remaining = std::clamp<std::int64_t>(total - newest.done, 0, std::max<std::int64_t>(total, 0));
    const auto left = microseconds(static_cast<std::int64_t>(std::ceil(double(remaining) / rate * 1'000'000.0)));
    return {rate, roundTimeLeft(left)};
}

microseconds roundTimeLeft(microseconds timeLeft)
{
    if (timeLeft.count() <= 0)
        return microseconds(0);
    const std::int64_t seconds = (timeLeft.count() + 999'999) / 1'000'000;
    if (seconds >= 60)
        return std::chrono::minutes((seconds + 59) / 60);
    return std::chrono::seconds((seconds + 4) / 5 * 5);
}

QString describeSpeed(const AppLocalizations& messages, double bytesPerSecond)
{
    const double kilobytes = std::round(bytesPerSecond / 1000.0); // halves away from zero
    if (kilobytes < 1000)
        return messages.downloadSpeedKilobytes(std::max<qint64>(qint64(kilobytes), 1));
    return messages.downloadSpeed(bytesPerSecond / 1'000'000.0);
}

QString describeTimeLeft(const AppLocalizations& messages, microseconds timeLeft)
{
    const std::int64_t minutes = std::chrono::duration_cast<std::chrono::minutes>(timeLeft).count();
    if (minutes < 1)
        return messages.timeLeftSeconds(std::chrono::duration_cast<std::chrono::seconds>(timeLeft).count());
    const std::int64_t hours = minutes / 60;
    if (hours < 1)
        return messages.timeLeftMinutes(minutes);
    const std::int64_t rest = minutes % 60;
    return rest != 0 ? messages.timeLeftHours(hours, rest) : messages.timeLeftHoursOnly(hours);
}

QString describeRate(const AppLocalizations& messages, const SpeedEstimate& estimate)
{
    if (!estimate.bytesPerSecond)
        return messages.measuringSpeed();
    if (!estimate.timeLeft)
        return messages.waitingForData();
    return messages.downloadRate(describeSpeed(messages, *estimate.bytesPerSecond),
                                 describeTimeLeft(messages, *estimate.timeLeft));
}

} // namespace quenholt
