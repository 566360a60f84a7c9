/*
 * Parses the reference strictly, so malformed text is not quietly corrected before resolving.
 */
#include "common/url.h"

namespace quenholt {

QUrl resolveAddress(const QUrl& base, const QString& reference)
{
    return base.resolved(QUrl(reference, QUrl::StrictMode));
}

} // namespace quenholt
