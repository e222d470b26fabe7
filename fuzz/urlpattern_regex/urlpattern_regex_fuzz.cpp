// libFuzzer target: the URL pattern library's regular expression engine
// against its former path (std::wregex on libstdc++, std_regex_path.hpp) and
// against a table of ECMAScript's own answers.
//
// Input: one control byte (bit 0: ignore case), then the pattern (UTF-8) up
// to the first '\n', then the input. Every pattern is compiled and run by
// the engine (any crash or sanitizer report is a finding). Where both paths
// accept the pattern and the input, they must agree on whether it matches,
// and on the captures where the former path reported them as ECMAScript
// does: no group under a repetition that can run more than once or match
// empty (it kept a group's value from an earlier iteration). Case-insensitive
// rows compare ASCII text only: the former path folded nothing else.
// Everything beyond (Unicode folding, long inputs, captures in loops) is
// checked at start-up against tests/urlpattern/data/regex_reference.json,
// made by tools/urlpattern/gen_regex_reference.mjs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "regex_engine.hpp"
#include "regex_syntax.hpp"
#include "std_regex_path.hpp"
#include "unicode.hpp"

namespace {

namespace detail = quorvane::urlpattern::detail;
namespace reference = quorvane::regex_reference;

constexpr std::size_t kMaxPattern = 256;
constexpr std::size_t kMaxInput = 512;
constexpr std::size_t kMaxGroups = 128;

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "urlpattern_regex_fuzz: %s\n", what.c_str());
    std::abort();
}

// Whether a capture lies under a repetition that can run more than once, or
// whose body can match empty.
bool captures_in_loops(const detail::RegexNode& node, bool in_loop) {
    if (node.kind == detail::RegexNode::Kind::capture && in_loop) return true;
    const bool loop = node.kind == detail::RegexNode::Kind::repeat &&
                      (!node.max || *node.max > 1 || detail::can_match_empty(node.children.front()));
    return std::any_of(node.children.begin(), node.children.end(),
                       [&](const detail::RegexNode& child) { return captures_in_loops(child, in_loop || loop); });
}

bool is_ascii(std::u32string_view text) {
    return std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
}

void check_reference_table() {
    std::ifstream file(QUORVANE_REGEX_REFERENCE_FILE);
    if (!file) finding("cannot read " QUORVANE_REGEX_REFERENCE_FILE);
    for (const auto& row : nlohmann::json::parse(file)) {
        const auto pattern = detail::decode_utf8(row["pattern"].get<std::string>());
        const auto input = detail::decode_utf8(row["input"].get<std::string>());
        const auto compiled = detail::compile_regexp(*pattern, row["ignoreCase"].get<bool>());
        if (!compiled) finding("reference pattern refused: " + compiled.error());
        const auto result = detail::exec_regexp(*compiled, *input);
        nlohmann::json got = nullptr;
        if (result) {
            got = nlohmann::json::array();
            for (const auto& c : *result) got.push_back(c ? nlohmann::json(detail::encode_utf8(*c)) : nlohmann::json());
        }
        if (got != row["captures"]) finding("differs from ECMAScript: " + row.dump() + " engine " + got.dump());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    check_reference_table();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool ignore_case = (data[0] & 1) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto newline = text.find('\n');
    const auto pattern = detail::decode_utf8(text.substr(0, newline));
    const auto input = detail::decode_utf8(newline == std::string_view::npos ? "" : text.substr(newline + 1));
    if (!pattern || !input || pattern->size() > kMaxPattern || input->size() > kMaxInput) return 0;

    const auto compiled = detail::compile_regexp(*pattern, ignore_case);
    if (!compiled) return 0;
    const auto result = detail::exec_regexp(*compiled, *input);

    const reference::StdRegexHandle former(reference::std_regex_compile(pattern->data(), pattern->size(), ignore_case));
    if (!former || (ignore_case && (!is_ascii(*pattern) || !is_ascii(*input)))) return 0;
    long offsets[2 * kMaxGroups];
    std::size_t groups = 0;
    const int status =
        reference::std_regex_exec(former.get(), input->data(), input->size(), offsets, kMaxGroups, &groups);
    if (status == reference::kStdRegexRefusedInput) return 0;
    const std::string where = "/" + detail::encode_utf8(*pattern) + "/" + (ignore_case ? "i" : "") + " on \"" +
                              detail::encode_utf8(*input) + "\"";
    if ((status == reference::kStdRegexMatch) != result.has_value()) {
        finding(where + ": the engine says " + (result ? "match" : "no match") + ", std::regex the opposite");
    }
    if (!result || groups != result->size() || groups > kMaxGroups) return 0;
    const auto parsed = detail::parse_regexp(*pattern, ignore_case);
    if (!parsed || captures_in_loops(parsed->root, false)) return 0;
    for (std::size_t i = 0; i < groups; ++i) {
        const auto& group = (*result)[i];
        const bool former_defined = offsets[2 * i] >= 0;
        const bool same = group ? former_defined && group->size() == std::size_t(offsets[2 * i + 1] - offsets[2 * i]) &&
                                      *group == input->substr(offsets[2 * i], group->size())
                                : !former_defined;
        if (!same) finding(where + ": group " + std::to_string(i + 1) + " differs");
    }
    return 0;
}
