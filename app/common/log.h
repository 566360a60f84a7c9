#pragma once

#include <QLoggingCategory>

#include <exception>

namespace quenholt {

// The common library's log lines: "quenholt.common" (warnings and above by default; the launcher
// turns on its info lines).
Q_DECLARE_LOGGING_CATEGORY(commonLog)

// A library's category, as Q_DECLARE_LOGGING_CATEGORY declares it.
using LogCategory = const QLoggingCategory& (*)();

// Writes a caught failure as a warning: what was being done, the failure's kind (its type) and its
// text, so that a player's log says why a flow ended. Failure texts carry no secrets.
void logCaught(LogCategory category, const char* doing, const std::exception& caught);

// Writes an exception that ended a task nobody awaits (where it would otherwise vanish) at critical
// level, then stops a debug build: such an exception is a defect.
void logEscaped(LogCategory category, const char* task, const std::exception_ptr& escaped);

} // namespace quenholt
