#include "installer/jsonobject.h"

#include "common/failure.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quenholt {

namespace {

// Builds the document from the parser's events. The library's own builder looks every member name
// up in the object built so far, which makes an index of thousands of files quadratic to read.
// NOLINTNEXTLINE(bugprone-exception-escape): only the library's json destructor could throw (bad_alloc)
class Builder : public nlohmann::json_sax<Json> {
public:
    Json root;

    // Each event returns whether the parser is to go on.
    bool null() override { return add(Json(nullptr)); }
    bool boolean(bool value) override { return add(Json(value)); }
    bool number_integer(number_integer_t value) override { return add(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
    bool string(string_t& value) override { return add(Json(std::move(value))); }
    bool binary(binary_t&) override { return false; } // JSON text has none

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& name) override
    {
        m_key = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Objects this small are searched member by member; larger ones get a table of names.
    static constexpr std::size_t tableFrom = 16;

    struct Open {
        Json* value;
        std::unordered_map<std::string, std::size_t> places; // name -> place, once the object is large
    };

    bool add(Json value)
    {
        place(std::move(value));
        return true;
    }

    // Puts the value where the parser is: the document itself, the next element of an array, or the
    // member of an object named by the last key. Yields where it now lies.
    Json* place(Json value)
    {
        if (m_open.empty()) {
            root = std::move(value);
            return &root;
        }
        Open& parent = m_open.back();
        if (parent.value->is_array()) {
            auto& array = parent.value->get_ref<Json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        // The members as the plain list they are stored in (the object's own [] looks names up).
        Json::object_t::Container& object = parent.value->get_ref<Json::object_t&>();
        if (const auto at = placeOf(parent, object)) {
            object[*at].second = std::move(value);
            return &object[*at].second;
        }
        if (!parent.places.empty() || object.size() + 1 >= tableFrom) {
            if (parent.places.empty()) {
                for (std::size_t i = 0; i < object.size(); ++i)
                    parent.places.emplace(object[i].first, i);
            }
            parent.places.emplace(m_key, object.size());
        }
        // Appended directly: the name is known to be new.
        object.emplace_back(std::move(m_key), std::move(value));
        return &object.back().second;
    }

    std::optional<std::size_t> placeOf(const Open& parent, const Json::object_t::Container& object) const
    {
        if (!parent.places.empty()) {
            const auto it = parent.places.find(m_key);
            return it == parent.places.end() ? std::nullopt : std::optional(it->second);
        }
        for (std::size_t i = 0; i < object.size(); ++i) {
            if (object[i].first == m_key)
                return i;
        }
        return std::nullopt;
    }

    bool open(Json container)
    {
        // Deeper documents would overflow the stack where values are copied or serialised.
        if (m_open.size() == maxJsonDepth)
            return false;
        m_open.push_back(Open{place(std::move(container)), {}});
        return true;
    }
    bool close()
    {
        m_open.pop_back();
        return true;
    }

    std::vector<Open> m_open;
    std::string m_key;
};

} // namespace

Json decodeJsonObject(QByteArrayView bytes)
{
    Builder builder;
    const char* begin = bytes.data();
    const bool parsed =
        Json::sax_parse(begin, begin + bytes.size(), &builder, nlohmann::detail::input_format_t::json, true, false);
    if (!parsed)
        throw FormatError("the text is not valid JSON");
    if (!builder.root.is_object())
        throw MalformedAnswer("the JSON text is not an object");
    return std::move(builder.root);
}

} // namespace quenholt
