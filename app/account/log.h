#pragma once

#include <QLoggingCategory>

namespace quenholt {

// The account library's log lines: "quenholt.account" (warnings and above by default; the launcher turns on its info
// lines).
Q_DECLARE_LOGGING_CATEGORY(accountLog)

} // namespace quenholt
