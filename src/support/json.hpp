#pragma once

// One reader and two writers for every JSON text the host keeps or receives.
//
// Writers: members in key order (byte order, the ordering of nlohmann's
// default object type), characters outside ASCII written as themselves, bytes
// that are not UTF-8 replaced rather than thrown. The compact form has no
// white space; the indented form uses two spaces per level. Neither ends with
// a newline.
//
// Reader: the text must hold exactly one value; a byte-order mark, text after
// the value, invalid UTF-8 or more than kMaxJsonDepth levels of nesting all
// mean "no value".

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velmor {

using Json = nlohmann::json;

inline constexpr int kMaxJsonDepth = 127;

std::optional<Json> read_json(std::string_view text);

// Depth of the deepest nesting of arrays and objects in a JSON text (strings
// are skipped). A scalar has depth 0. Used before parsing so that no input can
// drive the recursive parts of the library into a deep stack.
int json_text_depth(std::string_view text);

std::string write_json_compact(const Json& value);
std::string write_json_indented(const Json& value);

}  // namespace velmor
