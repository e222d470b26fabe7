#include "quorvane/minisign/base64.hpp"

#include <array>

namespace quorvane::base64 {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t not_a_symbol = 0xff;

constexpr std::array<std::uint8_t, 256> symbol_values() {
    std::array<std::uint8_t, 256> values{};
    values.fill(not_a_symbol);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return values;
}
constexpr auto values = symbol_values();

std::string invalid_symbol(unsigned char byte, std::size_t offset) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text) {
    // Symbols run up to the first "="; only "=" may follow.
    std::size_t symbols = text.find('=');
    if (symbols == std::string_view::npos) symbols = text.size();
    for (std::size_t i = 0; i < symbols; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (values[byte] == not_a_symbol) return std::unexpected(invalid_symbol(byte, i));
    }
    for (std::size_t i = symbols; i < text.size(); ++i) {
        if (text[i] != '=') {
            auto byte = static_cast<unsigned char>(text[i]);
            if (values[byte] == not_a_symbol) return std::unexpected(invalid_symbol(byte, i));
            return std::unexpected(invalid_symbol('=', symbols));
        }
    }
    std::size_t tail = symbols % 4;
    if (tail == 1) return std::unexpected("Invalid input length: " + std::to_string(symbols));
    std::size_t padding = text.size() - symbols;
    if (padding != (4 - tail) % 4) return std::unexpected(std::string("Invalid padding"));
    if (tail != 0) {
        auto last = static_cast<unsigned char>(text[symbols - 1]);
        std::uint8_t unused = tail == 2 ? 0x0f : 0x03;
        if ((values[last] & unused) != 0) {
            return std::unexpected("Invalid last symbol " + std::to_string(last) + ", offset " +
                                   std::to_string(symbols - 1) + ".");
        }
    }

    std::vector<std::uint8_t> out;
    out.reserve(symbols / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        bits = (bits << 6) | values[static_cast<unsigned char>(text[i])];
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> held));
        }
    }
    return out;
}

std::string encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        std::uint32_t group = std::uint32_t{data[i]} << 16;
        if (i + 1 < size) group |= std::uint32_t{data[i + 1]} << 8;
        if (i + 2 < size) group |= data[i + 2];
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += i + 1 < size ? alphabet[(group >> 6) & 63] : '=';
        out += i + 2 < size ? alphabet[group & 63] : '=';
    }
    return out;
}

}  // namespace quorvane::base64
