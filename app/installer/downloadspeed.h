#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace quenholt {

// A download rate and a time left; either may be missing (still measuring; no data arriving).
struct SpeedEstimate {
    std::optional<double> bytesPerSecond;
    std::optional<std::chrono::microseconds> timeLeft;
    bool operator==(const SpeedEstimate&) const = default;
};

// A short history of (time, bytes done) samples, fed about once a second while a download runs.
class DownloadSpeed {
public:
    struct Sample {
        std::chrono::microseconds at; // since the progress clock started
        std::int64_t done;
    };

    const std::chrono::microseconds window{5'000'000};  // how far back the samples reach
    const std::chrono::microseconds minimum{1'500'000}; // the shortest span that gives a rate

    void add(std::int64_t done, std::chrono::microseconds at);
    void reset() { m_samples.clear(); }
    // `total` is the byte count of the whole download when complete.
    SpeedEstimate estimate(std::int64_t total) const;

    const std::deque<Sample>& samples() const { return m_samples; }

private:
    std::deque<Sample> m_samples; // oldest first
};

// Rounds a time left up to a steady value: 5-second steps below a minute, whole minutes above.
std::chrono::microseconds roundTimeLeft(std::chrono::microseconds timeLeft);

} // namespace quenholt
