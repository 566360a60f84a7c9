/*
 * Estimates transfer speed and time left from a sliding history of progress samples. add feeds and
 * trims the history; estimate takes the average rate between its oldest and newest samples and
 * rounds the remaining time up for display.
 */
#include "installer/downloadspeed.h"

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
    // A rate this low counts as stalled, but only once a full window confirms it; returning here
    // also keeps the division below away from zero.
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
    // Both steps round up: 61 s gives 2 minutes, 11 s gives 15 s, 57 s gives 60 s.
    if (seconds >= 60)
        return std::chrono::minutes((seconds + 59) / 60);
    return std::chrono::seconds((seconds + 4) / 5 * 5);
}

} // namespace quenholt
