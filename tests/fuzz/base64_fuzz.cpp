// Base64: the strict decoder takes exactly the texts the encoder writes.
// Every input is tried both ways: decoded (a success must encode back to the
// same text) and encoded (which must decode back to the same bytes).

#include "sandbox.hpp"
#include "support/base64.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmor;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    Result<std::string> decoded = base64_decode(text);
    if (decoded.ok()) {
        fuzz::check(base64_encode(decoded.value()) == text, "a decoded text does not encode back to itself");
        fuzz::check(text.size() % 4 == 0, "a decoded text's length is not a multiple of 4");
        fuzz::check(decoded.value().size() == text.size() / 4 * 3 - (text.size() - text.find_last_not_of('=') - 1),
                    "the decoded length does not match the text");
    } else {
        fuzz::check(!decoded.error().message.empty(), "a refusal without a description");
    }

    const std::string encoded = base64_encode(text);
    fuzz::check(encoded.size() == (size + 2) / 3 * 4, "the encoded length is wrong");
    Result<std::string> back = base64_decode(encoded);
    fuzz::check(back.ok() && back.value() == text, "encoded bytes do not decode back");
    return 0;
}
