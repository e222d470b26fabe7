#include "config/configuration.hpp"

#include <memory>

#include <brotli/decode.h>

namespace quorvane {

std::optional<std::string> lookup_page(const Configuration& config, std::string_view path) {
    for (const auto& page : config.pages) {
        if (page.path != path) continue;
        std::string out;
        const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
            BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
        if (!state) return std::nullopt;
        std::size_t available_in = page.compressed.size();
        const std::uint8_t* next_in = page.compressed.data();
        BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
        while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            std::uint8_t buffer[4096];
            std::size_t available_out = sizeof buffer;
            std::uint8_t* next_out = buffer;
            result =
                BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
            out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
        }
        // The store is written by the build; a damaged entry answers nothing
        // rather than a truncated page.
        if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

}  // namespace quorvane
