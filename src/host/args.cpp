/*
 * Gives typed access to the JSON arguments of a host command and words the refusals. A getter
 * looks its key up with find, checks the JSON type, and returns either the converted value or a
 * refusal naming the key and the command. Required getters refuse an absent key, while the
 * optional ones turn an absent or null value into an empty optional. The free functions at the top
 * build the cause text, which refuse wraps.
 */
#include "host/args.hpp"

#include <limits>

namespace velmor::host {

std::string describe_unexpected(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: {
        // The search also stops at an exponent, as in 1e+20, and at the n of null, which the JSON
        // library prints for NaN and infinity; such texts get no suffix.
        std::string text = value.dump();
        // A float always shows its decimal point, so 1e3 reads 1000.0.
        if (text.find_first_of(".eEn") == std::string::npos)
            text += ".0";
        return "floating point `" + text + "`";
    }
    case Json::value_t::string:
        return "string " + write_json_compact(value);
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

// For a value of the wrong JSON kind: true where text is wanted gives "invalid type: boolean
// `true`, expected a string".
std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

// For a value of the right kind whose content is not accepted: -5 read as unsigned gives "invalid
// value: integer `-5`, expected u64".
std::string invalid_value(const Json& value, std::string_view expected) {
    return "invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

namespace {

bool is_absent_or_null(const Json* value) { return !value || value->is_null(); }

// The value must already be known to be a string, since get_ref throws on another type. C file
// calls end a path at its first NUL, so the text after it would be lost.
std::optional<std::string> nul_refusal(const Json& value) {
    if (value.get_ref<const std::string&>().find('\0') == std::string::npos)
        return std::nullopt;
    return invalid_value(value, "a string without NUL characters");
}

}  // namespace

Args::Args(std::string_view command, const Json& args, Services& services)
    : m_command(command), m_args(args), m_services(services) {}

// Returns a pointer into m_args, or null when the key is absent. Arguments that are not an object
// count as having no keys, so required getters report a missing key and optional ones come back
// empty.
const Json* Args::find(const char* key) const {
    if (!m_args.is_object())
        return nullptr;
    auto it = m_args.find(key);
    return it == m_args.end() ? nullptr : &*it;
}

CommandError Args::missing(const char* key) const {
    return refuse(key, "command " + std::string(m_command) + " missing required key " + key);
}

CommandError Args::refuse(const char* key, std::string_view cause) const {
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(m_command) +
                "`: " + std::string(cause));
}

// An explicit null is present but not a string, so it is refused as a wrong type and not as a
// missing key.
Result<std::string> Args::string(const char* key) const {
    const Json* value = find(key);
    if (!value)
        return missing(key);
    if (!value->is_string())
        return refuse(key, invalid_type(*value, "a string"));
    return value->get<std::string>();
}

Result<std::int64_t> Args::integer(const char* key) const {
    const Json* value = find(key);
    if (!value)
        return missing(key);
    // The JSON library answers is_number_integer for unsigned numbers too, hence the second test;
    // parsed non-negative numbers take the range check below.
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        auto u = value->get<std::uint64_t>();
        // 9223372036854775807 still fits; one more is refused as an invalid value, because the
        // cast would turn it negative.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        return refuse(key, invalid_value(*value, "i64"));
    }
    return refuse(key, invalid_type(*value, "i64"));
}

Result<std::optional<std::uint64_t>> Args::optional_unsigned(const char* key) const {
    const Json* value = find(key);
    if (is_absent_or_null(value))
        return std::optional<std::uint64_t>{};
    if (value->is_number_unsigned())
        return std::optional<std::uint64_t>{value->get<std::uint64_t>()};
    // A signed integer: parsed text only gives these for negative numbers,
    // but a value built in code may hold a non-negative one.
    if (value->is_number_integer()) {
        auto signed_value = value->get<std::int64_t>();
        if (signed_value >= 0)
            return std::optional<std::uint64_t>{static_cast<std::uint64_t>(signed_value)};
        return refuse(key, invalid_value(*value, "u64"));
    }
    return refuse(key, invalid_type(*value, "u64"));
}

Result<StringMap> Args::string_map(const char* key) const {
    const Json* value = find(key);
    if (!value)
        return missing(key);
    if (!value->is_object())
        return refuse(key, invalid_type(*value, "a map"));
    StringMap map;
    // One member that is not a string refuses the whole map, and the cause describes that member.
    // An empty object gives an empty map.
    for (const auto& [name, member] : value->items()) {
        if (!member.is_string())
            return refuse(key, invalid_type(member, "a string"));
        map.emplace(name, member.get<std::string>());
    }
    return map;
}

// Only an absent key is refused; an explicit null is handed on as a JSON null.
Result<Json> Args::any(const char* key) const {
    const Json* value = find(key);
    if (!value)
        return missing(key);
    return *value;
}

Result<std::optional<std::string>> Args::optional_string(const char* key) const {
    const Json* value = find(key);
    if (is_absent_or_null(value))
        return std::optional<std::string>{};
    if (!value->is_string())
        return refuse(key, invalid_type(*value, "a string"));
    return std::optional<std::string>{value->get<std::string>()};
}

Result<std::string> Args::path(const char* key) const {
    const Json* value = find(key);
    // Only strings are examined here; an absent key or another type falls through to string(),
    // which words that refusal.
    if (value && value->is_string())
        if (auto cause = nul_refusal(*value))
            return refuse(key, *cause);
    return string(key);
}

Result<std::optional<std::string>> Args::optional_path(const char* key) const {
    const Json* value = find(key);
    if (value && value->is_string())
        if (auto cause = nul_refusal(*value))
            return refuse(key, *cause);
    return optional_string(key);
}

Result<std::optional<std::vector<std::string>>> Args::optional_string_list(const char* key) const {
    const Json* value = find(key);
    if (is_absent_or_null(value))
        return std::optional<std::vector<std::string>>{};
    if (!value->is_array())
        return refuse(key, invalid_type(*value, "a sequence"));
    // An empty array yields a present but empty list, which callers can tell apart from the empty
    // optional for null or no key.
    std::vector<std::string> list;
    for (const auto& member : *value) {
        if (!member.is_string())
            return refuse(key, invalid_type(member, "a string"));
        list.push_back(member.get<std::string>());
    }
    return std::optional<std::vector<std::string>>{std::move(list)};
}

}  // namespace velmor::host
