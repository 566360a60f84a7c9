#pragma once

#include <QLoggingCategory>

namespace quenholt {

// The game installer's log lines: "quenholt.installer" (warnings and above by default; the launcher turns on its info
// lines).
Q_DECLARE_LOGGING_CATEGORY(installerLog)

} // namespace quenholt
