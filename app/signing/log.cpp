#include "signing/log.h"

namespace quenholt {

Q_LOGGING_CATEGORY(signingLog, "quenholt.signing", QtWarningMsg)

} // namespace quenholt
