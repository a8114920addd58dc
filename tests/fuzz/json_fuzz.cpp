// The stores' JSON: the one reader and the two writers, and a store that
// keeps a value on disk. A text the reader takes must be exactly one JSON
// value (never a NUL byte, which no JSON text holds), both written forms must
// read back as the same value, and a value kept in a store and loaded again
// must come back unchanged.

#include "local/local.hpp"
#include "sandbox.hpp"
#include "support/json.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmor::fuzz::enter_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmor;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const int depth = json_text_depth(text);
    std::optional<Json> value = read_json(text);
    if (!value)
        return 0;
    fuzz::check(text.find('\0') == std::string_view::npos, "a text holding a NUL byte was read as JSON");
    fuzz::check(depth <= kMaxJsonDepth, "a text nested past the limit was read");
    fuzz::check(!value->is_discarded(), "the reader gave a discarded value");

    const std::string compact = write_json_compact(*value);
    const std::string indented = write_json_indented(*value);
    std::optional<Json> from_compact = read_json(compact);
    std::optional<Json> from_indented = read_json(indented);
    fuzz::check(from_compact && *from_compact == *value, "the compact form does not read back as the same value");
    fuzz::check(from_indented && *from_indented == *value, "the indented form does not read back as the same value");
    fuzz::check(write_json_compact(*from_compact) == compact, "the compact form is not stable");
    fuzz::check(compact.find_first_of(" \n\t\r") == std::string::npos || value->is_string() || value->is_object() ||
                    value->is_array(),
                "the compact form of a scalar holds white space");
    fuzz::check(json_text_depth(compact) <= depth, "writing made the value deeper");

    // A store on disk: written, loaded, compared.
    fuzz::reset_home();
    local::save_local_cache("fuzz", *value);
    std::optional<Json> stored = local::load_local_cache("fuzz");
    fuzz::check(stored && *stored == *value, "a cached value did not load back unchanged");
    return 0;
}
