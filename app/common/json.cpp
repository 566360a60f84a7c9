#include "common/json.h"

#include "common/failure.h"

#include <limits>
#include <optional>
#include <string>

namespace quenholt {

namespace {

std::string memberName(std::string_view key)
{
    return "\"" + std::string(key) + "\"";
}

// The library's own document builder, refusing to open a container past maxJsonDepth. The parser
// calls these members by the builder's static type, so hiding them is enough.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    using json_sax_dom_parser::json_sax_dom_parser;

    // Depth is counted before the library opens the container; a false from here makes the parser
    // stop at once and sax_parse return false.
    bool start_object(std::size_t length) { return enter() && json_sax_dom_parser::start_object(length); }
    bool end_object() { return leave() && json_sax_dom_parser::end_object(); }
    bool start_array(std::size_t length) { return enter() && json_sax_dom_parser::start_array(length); }
    bool end_array() { return leave() && json_sax_dom_parser::end_array(); }

    bool tooDeep = false;

private:
    // With 128 containers open, the next opening bracket sets tooDeep and is refused: depth 128
    // passes, 129 does not.
    bool enter()
    {
        if (m_depth == maxJsonDepth) {
            tooDeep = true;
            return false;
        }
        ++m_depth;
        return true;
    }
    // The parser closes only containers whose start was accepted, so the count can't drop below
    // zero.
    bool leave()
    {
        --m_depth;
        return true;
    }

    std::size_t m_depth = 0;
};

// The UTF-16 code unit of the escape \uXXXX starting at `at`, if one is there (hex digits in either case).
std::optional<char16_t> escapedUnitAt(std::string_view text, std::size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    char16_t unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        unit = char16_t(unit << 4 | digit);
    }
    return unit;
}

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xd800 && unit <= 0xdbff;
}

bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xdc00 && unit <= 0xdfff;
}

// The text with each lone surrogate escape (a high one not followed by a low one's escape, a low
// one not after a high one) replaced by \ufffd. Such text is valid JSON but the parser refuses it,
// and one odd name would then lose the whole answer. Nothing when the text has none (the usual
// case), so that it is not copied.
//
// The scan only visits backslashes and pairs each with the character after it, from the start.
// It need not know where strings are: a backslash outside a string makes the text invalid
// whatever follows, and a replacement there (of the same length) leaves it invalid. Escapes the
// parser refuses (such as \u12) are left to it.
std::optional<std::string> withLoneSurrogatesReplaced(std::string_view text)
{
    std::optional<std::string> replaced;
    for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
        const std::optional<char16_t> unit = escapedUnitAt(text, at);
        if (!unit || !(isHighSurrogate(*unit) || isLowSurrogate(*unit))) {
            at += 2; // any other escape, or the parser's to refuse
            continue;
        }
        if (isHighSurrogate(*unit)) {
            const std::optional<char16_t> next = escapedUnitAt(text, at + 6);
            if (next && isLowSurrogate(*next)) {
                at += 12; // a pair
                continue;
            }
        }
        if (!replaced)
            replaced.emplace(text);
        replaced->replace(at, 6, "\\ufffd");
        at += 6;
    }
    return replaced;
}

// The pointer refers into `object` and holds only while that is neither changed nor destroyed. A
// missing member gives nullptr, but a member holding JSON null gives a pointer to it.
const Json* find(const Json& object, std::string_view key)
{
    if (!object.is_object())
        throw MalformedAnswer("expected a JSON object");
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

} // namespace

Json parseJson(std::string_view text)
{
    const std::optional<std::string> replaced = withLoneSurrogatesReplaced(text);
    if (replaced)
        text = *replaced;
    Json document;
    DepthLimitedBuilder builder(document);
    bool parsed = false;
    try {
        parsed =
            Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
    } catch (const Json::exception&) {
        // The parser's message may quote the text, which can hold secrets: keep it out.
    }
    if (builder.tooDeep)
        throw FormatError("the JSON text nests more than " + std::to_string(maxJsonDepth) + " deep");
    if (!parsed)
        throw FormatError("the text is not valid JSON");
    return document;
}

Json parseJson(const QByteArray& bytes)
{
    return parseJson(std::string_view(bytes.constData(), bytes.size()));
}

QByteArray toJsonBytes(const Json& value)
{
    try {
        // The strict handler throws on invalid UTF-8 instead of replacing or dropping the bad
        // bytes.
        return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::strict));
    } catch (const Json::exception&) {
        throw FormatError("a text is not valid UTF-8");
    }
}

bool isInteger(const Json& value)
{
    // The parser stores non-negative integers as unsigned, so 9223372036854775808, one past the
    // int64_t maximum, is refused here; converted, it would turn negative.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return value.is_number_integer();
}

const Json& requireObject(const Json& value, std::string_view what)
{
    if (!value.is_object())
        throw MalformedAnswer(std::string(what) + " is not a JSON object");
    return value;
}

const Json& requireArray(const Json& value, std::string_view what)
{
    if (!value.is_array())
        throw MalformedAnswer(std::string(what) + " is not a JSON array");
    return value;
}

const Json& requireMember(const Json& object, std::string_view key)
{
    const Json* member = find(object, key);
    if (!member)
        throw MalformedAnswer("the member " + memberName(key) + " is missing");
    return *member;
}

std::string requireString(const Json& object, std::string_view key)
{
    const Json& member = requireMember(object, key);
    if (!member.is_string())
        throw MalformedAnswer("the member " + memberName(key) + " is not a string");
    return member.get<std::string>();
}

std::int64_t requireInteger(const Json& object, std::string_view key)
{
    const Json& member = requireMember(object, key);
    // The library's get would also convert a real, cutting 1.5 to 1, so the kind is checked first.
    if (!isInteger(member))
        throw MalformedAnswer("the member " + memberName(key) + " is not an integer");
    return member.get<std::int64_t>();
}

bool requireBool(const Json& object, std::string_view key)
{
    const Json& member = requireMember(object, key);
    if (!member.is_boolean())
        throw MalformedAnswer("the member " + memberName(key) + " is not a boolean");
    return member.get<bool>();
}

std::optional<std::string> optionalString(const Json& object, std::string_view key)
{
    const Json* member = find(object, key);
    // Null counts as absent here, while requireString refuses it as a wrong type.
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_string())
        throw MalformedAnswer("the member " + memberName(key) + " is not a string");
    return member->get<std::string>();
}

std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view key)
{
    const Json* member = find(object, key);
    if (!member || member->is_null())
        return std::nullopt;
    if (!isInteger(*member))
        throw MalformedAnswer("the member " + memberName(key) + " is not an integer");
    return member->get<std::int64_t>();
}

std::optional<bool> optionalBool(const Json& object, std::string_view key)
{
    const Json* member = find(object, key);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_boolean())
        throw MalformedAnswer("the member " + memberName(key) + " is not a boolean");
    return member->get<bool>();
}

std::optional<std::string> stringIfPresent(const Json& object, std::string_view key)
{
    // A value that is not an object gives nothing too, where optionalString would throw.
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(std::string(key));
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> boolIfPresent(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(std::string(key));
    if (it == object.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

} // namespace quenholt
