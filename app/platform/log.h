#pragma once

#include <QLoggingCategory>

namespace quenholt {

// The platform library's log lines: "quenholt.platform" (warnings and above by default; the launcher turns on its info
// lines).
Q_DECLARE_LOGGING_CATEGORY(platformLog)

} // namespace quenholt
