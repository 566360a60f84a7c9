#pragma once

#include <QLoggingCategory>

namespace quenholt {

// The self-updater's log lines: "quenholt.self_update" (warnings and above by default; the launcher turns on its info
// lines).
Q_DECLARE_LOGGING_CATEGORY(selfUpdateLog)

} // namespace quenholt
