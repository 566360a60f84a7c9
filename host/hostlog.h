#pragma once

#include <QLoggingCategory>

namespace quenholt::host {

// The program's own log lines: "quenholt.host" (its window and every stage it shows).
Q_DECLARE_LOGGING_CATEGORY(hostLog)

} // namespace quenholt::host
