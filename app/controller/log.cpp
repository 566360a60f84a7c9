/*
 * Defines the controller's logging category, silent below warnings unless enabled.
 */
#include "controller/log.h"

namespace quenholt {

Q_LOGGING_CATEGORY(controllerLog, "quenholt.controller", QtWarningMsg)

} // namespace quenholt
