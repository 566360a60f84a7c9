#pragma once

#include "common/json.h"

#include <QByteArrayView>

namespace quenholt {

// Decodes strict UTF-8 JSON text whose top level must be an object. Text that is not UTF-8 or not
// JSON, or that nests more than maxJsonDepth deep, fails with FormatError; any other top level with
// MalformedAnswer. Members keep their order, and an object of many members is built in linear time
// (a repeated name keeps its first place and takes its last value).
Json decodeJsonObject(QByteArrayView bytes);

} // namespace quenholt
