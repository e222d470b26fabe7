#include "component.hpp"

#include <algorithm>
#include <array>

#include "case_folding.hpp"
#include "regex_generator.hpp"
#include "unicode.hpp"

namespace quorvane::urlpattern::detail {
namespace {

// Fixed strings fold as the regular expressions do.
bool equal_ignoring_case(std::u32string_view a, std::u32string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char32_t x, char32_t y) { return simple_case_fold(x) == simple_case_fold(y); });
}

}  // namespace

EncodingCallback encoding_callback(Canonicaliser canonicalize) {
    return
        [canonicalize = std::move(canonicalize)](std::u32string_view value) -> expected<std::u32string, std::string> {
            auto result = canonicalize(encode_utf8(value));
            if (!result) return unexpected(result.error());
            return decode_utf8_lossy(*result);
        };
}

expected<Component, std::string> compile_component(std::string_view input, const EncodingCallback& encode,
                                                   const ParseOptions& options) {
    const auto code_points = decode_utf8(input);
    if (!code_points) return unexpected("invalid pattern: " + code_points.error());
    auto parts = parse_pattern_string(*code_points, options, encode);
    if (!parts) return unexpected(parts.error());

    Component c;
    c.ignore_case = options.ignore_case;
    c.pattern_string = encode_utf8(generate_pattern_string(*parts, options));
    c.has_regexp_groups =
        std::any_of(parts->begin(), parts->end(), [](const Part& p) { return p.type == PartType::regexp; });

    const GeneratedRegex generated = generate_regex_and_names(*parts, options);
    for (const auto& name : generated.names) c.group_names.push_back(encode_utf8(name));

    const bool all_fixed = std::all_of(parts->begin(), parts->end(), [](const Part& p) {
        return p.type == PartType::fixed_text && p.modifier == Modifier::none;
    });
    if (all_fixed) {
        c.kind = Component::Kind::exact;
        for (const Part& p : *parts) c.exact_text += p.value;
        return c;
    }
    if (parts->size() == 1 && parts->front().type == PartType::full_wildcard &&
        parts->front().modifier == Modifier::none && parts->front().prefix.empty() && parts->front().suffix.empty()) {
        c.kind = Component::Kind::anything;
        return c;
    }
    auto compiled = compile_regexp(generated.source, options.ignore_case);
    if (!compiled) return unexpected(compiled.error());
    c.kind = Component::Kind::regex;
    c.regex = std::move(*compiled);
    return c;
}

expected<std::optional<ComponentResult>, std::string> match_component(const Component& component,
                                                                      std::string_view input) {
    ComponentResult result;
    result.input = std::string(input);
    switch (component.kind) {
        case Component::Kind::anything:
            result.groups.push_back(Group{component.group_names.front(), std::string(input)});
            return std::optional(std::move(result));
        case Component::Kind::exact: {
            const std::u32string text = decode_utf8_lossy(input);
            const bool equal = component.ignore_case ? equal_ignoring_case(text, component.exact_text)
                                                     : text == component.exact_text;
            if (!equal) return std::optional<ComponentResult>();
            return std::optional(std::move(result));
        }
        case Component::Kind::regex:
            break;
    }
    const auto captures = exec_regexp(*component.regex, decode_utf8_lossy(input));
    if (!captures) return std::optional<ComponentResult>();
    // Groups are numbered by the parts; a custom regexp may add captures of
    // its own ("(?<n>...)"), which shift later ones as in ECMAScript.
    for (std::size_t i = 0; i < component.group_names.size(); ++i) {
        std::optional<std::string> value;
        if (i < captures->size() && (*captures)[i]) value = encode_utf8(*(*captures)[i]);
        result.groups.push_back(Group{component.group_names[i], std::move(value)});
    }
    return std::optional(std::move(result));
}

bool matches_special_scheme(const Component& protocol) {
    static constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp", "file", "http", "https", "ws", "wss"};
    return std::any_of(kSpecialSchemes.begin(), kSpecialSchemes.end(), [&](std::string_view scheme) {
        const auto matched = match_component(protocol, scheme);
        return matched && matched->has_value();
    });
}

}  // namespace quorvane::urlpattern::detail
