/*
 * Gives the accountLog category declared in the header its single definition.
 */
#include "account/log.h"

namespace quenholt {

Q_LOGGING_CATEGORY(accountLog, "quenholt.account", QtWarningMsg)

} // namespace quenholt
