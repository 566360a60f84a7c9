#pragma once

#include <QLoggingCategory>

namespace quenholt {

// The release-signature check's log lines: "quenholt.signing" (warnings and above by default; the launcher turns on
// its info lines).
Q_DECLARE_LOGGING_CATEGORY(signingLog)

} // namespace quenholt
