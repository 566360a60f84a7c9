#pragma once

#include <QLoggingCategory>

namespace quenholt {

// The news feed's log lines: "quenholt.news" (warnings and above by default; the launcher turns on its info lines).
Q_DECLARE_LOGGING_CATEGORY(newsLog)

} // namespace quenholt
