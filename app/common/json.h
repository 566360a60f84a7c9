#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quenholt {

// Keeps object members in the order they were read or added: key order is part of the
// service's wire formats and of the files the launcher writes.
using Json = nlohmann::ordered_json;

// How deeply arrays and objects may nest in JSON read from the service or the disk. The library
// copies, compares, serialises and converts values recursively, so a document of 100,000 nested
// arrays (a few hundred KB) would overflow the stack long after it was parsed. Our deepest real
// document (a manifest: object, files, file, delta) nests 4 deep; 128 leaves room for any future
// format, and 128 recursive frames are a few tens of KB even in a sanitizer build.
inline constexpr std::size_t maxJsonDepth = 128;

// Parses JSON text (strict: UTF-8 only, no comments, nothing after the value, at most maxJsonDepth
// nested arrays and objects). A text that is not such JSON fails with FormatError. A lone surrogate
// escape (\ud800 without a low surrogate's escape after it, or a low one alone) reads as U+FFFD.
Json parseJson(std::string_view text);
Json parseJson(const QByteArray& bytes);

// Compact JSON text, UTF-8.
QByteArray toJsonBytes(const Json& value);

// Shape checks for answers of the service. Each fails with MalformedAnswer naming the member,
// never quoting its value (values may be secrets).
const Json& requireObject(const Json& value, std::string_view what);
const Json& requireArray(const Json& value, std::string_view what);
const Json& requireMember(const Json& object, std::string_view key);
std::string requireString(const Json& object, std::string_view key);
std::int64_t requireInteger(const Json& object, std::string_view key);
bool requireBool(const Json& object, std::string_view key);

// A member that may be absent or null: nothing then; of another type it is MalformedAnswer.
std::optional<std::string> optionalString(const Json& object, std::string_view key);
std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);

// A member only when it has exactly the wanted type; anything else (absent, null, another type)
// gives nothing. For answers whose odd entries are tolerated rather than refused.
std::optional<std::string> stringIfPresent(const Json& object, std::string_view key);
std::optional<bool> boolIfPresent(const Json& object, std::string_view key);

// Whether a JSON number is an integer that fits in 64 bits (a real such as 1.0 is not).
bool isInteger(const Json& value);

inline QString toQString(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

} // namespace quenholt
