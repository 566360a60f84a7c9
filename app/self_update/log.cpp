/*
 * Holds the one definition behind the category that log.h declares.
 */
#include "self_update/log.h"

namespace quenholt {

Q_LOGGING_CATEGORY(selfUpdateLog, "quenholt.self_update", QtWarningMsg)

} // namespace quenholt
