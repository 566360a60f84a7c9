#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace quenholt {

class AppLocalizations;

// The progress line's rate texts, from the numbers the installer measures.
QString describeSpeed(const AppLocalizations& messages, double bytesPerSecond);
QString describeTimeLeft(const AppLocalizations& messages, std::chrono::microseconds timeLeft);
// No rate yet: still measuring; a rate but no time left: no data arriving.
QString describeRate(const AppLocalizations& messages, std::optional<double> bytesPerSecond,
                     std::optional<std::chrono::microseconds> timeLeft);

} // namespace quenholt
