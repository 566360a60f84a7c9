#pragma once

#include <QString>
#include <QUrl>

namespace quenholt {

// Resolves a relative reference against a base address (RFC 3986). With a base whose path ends
// in "/", the result always lies under the base path.
QUrl resolveAddress(const QUrl& base, const QString& reference);

} // namespace quenholt
