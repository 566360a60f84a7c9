#include "hostlog.h"

namespace quenholt::host {

Q_LOGGING_CATEGORY(hostLog, "quenholt.host", QtWarningMsg)

} // namespace quenholt::host
