/*
 * Defines the logging category that the installer's sources share.
 */
#include "installer/log.h"

namespace quenholt {

Q_LOGGING_CATEGORY(installerLog, "quenholt.installer", QtWarningMsg)

} // namespace quenholt
