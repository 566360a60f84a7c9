/*
 * Defines the logging category the news feed passes to logCaught.
 */
#include "news/log.h"

namespace quenholt {

Q_LOGGING_CATEGORY(newsLog, "quenholt.news", QtWarningMsg)

} // namespace quenholt
