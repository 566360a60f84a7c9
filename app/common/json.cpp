/*
 * Turns text into JSON values and back, and reads members out of those values with their types
 * checked. Text goes through parseJson, whose builder caps the nesting; the resulting values then
 * go to the require, optional and IfPresent readers, which differ in how they take a member that
 * is absent, null or of another type. The first two groups look members up through find, so they
 * also refuse a value that is not an object. Error texts name the member or the limit, never the
 * value read.
 */
#include "common/json.h"

#include "common/failure.h"

#include <limits>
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
    Json document;
    DepthLimitedBuilder builder(document);
    // Stays false when the parser throws, so a syntax error ends in the FormatError below.
    bool parsed = false;
    try {
        parsed =
            Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
    } catch (const Json::exception&) {
        // The parser's message may quote the text, which can hold secrets: keep it out.
    }
    // Tested before `parsed`, which is false for excess depth too; the other order would report a
    // deep but well-formed text as invalid.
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
