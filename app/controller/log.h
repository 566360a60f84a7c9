#pragma once

#include <QLoggingCategory>

namespace quenholt {

// The controller's log lines: "quenholt.controller" (warnings and above by default; the launcher turns on its info
// lines).
Q_DECLARE_LOGGING_CATEGORY(controllerLog)

} // namespace quenholt
