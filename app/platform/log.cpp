/*
 * Defines, once for the whole program, the logging category its header only declares.
 */
#include "platform/log.h"

namespace quenholt {

Q_LOGGING_CATEGORY(platformLog, "quenholt.platform", QtWarningMsg)

} // namespace quenholt
