// libFuzzer target for the strict base64 decoder (update signatures and keys
// arrive as base64 from the feed).
//
// Checks, besides the sanitizers' own: a refusal always has an error text;
// whatever decodes encodes back to exactly the input (strict decoding
// accepts one spelling per byte string), and decodes to at most three
// bytes for every four characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quorvane/minisign/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = quorvane::base64::decode(text);
    if (!decoded) {
        if (decoded.error().empty()) std::abort();
        return 0;
    }
    if (decoded->size() > (text.size() / 4) * 3) std::abort();
    if (quorvane::base64::encode(decoded->data(), decoded->size()) != text) std::abort();
    return 0;
}
