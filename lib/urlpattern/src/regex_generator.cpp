#include "regex_generator.hpp"

namespace quorvane::urlpattern::detail {

GeneratedRegex generate_regex_and_names(const std::vector<Part>& parts, const ParseOptions& options) {
    GeneratedRegex out;
    std::u32string& r = out.source;
    r = U"^";
    for (const Part& part : parts) {
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                r += escape_regexp_string(part.value);
            } else {
                r += U"(?:" + escape_regexp_string(part.value) + U")";
                r += modifier_string(part.modifier);
            }
            continue;
        }
        out.names.push_back(part.name);
        std::u32string value = part.value;
        if (part.type == PartType::segment_wildcard) {
            value = segment_wildcard_regexp(options);
        } else if (part.type == PartType::full_wildcard) {
            value = kFullWildcardRegexp;
        }
        const std::u32string_view modifier = modifier_string(part.modifier);
        const bool single = part.modifier == Modifier::none || part.modifier == Modifier::optional;
        if (part.prefix.empty() && part.suffix.empty()) {
            if (single) {
                r += U"(" + value + U")";
                r += modifier;
            } else {
                r += U"((?:" + value + U")";
                r += modifier;
                r += U")";
            }
            continue;
        }
        const std::u32string prefix = escape_regexp_string(part.prefix);
        const std::u32string suffix = escape_regexp_string(part.suffix);
        if (single) {
            r += U"(?:" + prefix + U"(" + value + U")" + suffix + U")";
            r += modifier;
            continue;
        }
        // Repeated group with a prefix or suffix: the group captures every
        // repetition, separators included.
        r += U"(?:" + prefix + U"((?:" + value + U")(?:" + suffix + prefix + U"(?:" + value + U"))*)" + suffix + U")";
        if (part.modifier == Modifier::zero_or_more) r += U"?";
    }
    r += U"$";
    return out;
}

}  // namespace quorvane::urlpattern::detail
