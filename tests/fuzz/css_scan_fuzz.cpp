// The CSS checks of theme packages, on any text: they end on every input,
// a value that passes loads only data: addresses by the sheet rule too, and
// values that pass still pass that rule once the page has joined them into
// the style text of the root element, so none of them reaches past its own
// declaration into the next.

#include "local/css_scan.hpp"
#include "sandbox.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmor;
    const std::string text(reinterpret_cast<const char*>(data), size);

    const bool sheet = local::css_loads_only_data(text);
    if (!local::css_is_one_value(text))
        return 0;
    fuzz::check(sheet, "a value that passes loads more than data: addresses as a sheet");
    const std::string joined = ":root{--a:" + text + ";--b:" + text + ";--c:red}";
    fuzz::check(local::css_loads_only_data(joined), "values that pass load more than data: addresses once joined");
    return 0;
}
