/*
 * Turns the access policy into script text that lets a page work out for itself whether a command
 * is admitted. with_admission_known finds the placeholders in a script and has
 * admitted_at_load_expression write the replacement for each. That function settles here what
 * depends on the window label and leaves the page's address to be tested in the page, against
 * rules that direct_rule extracts from the policy. Whatever cannot be expressed that way comes out
 * as false.
 */
#include "page/admission_script.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "access/origin_match.hpp"
#include "quorvane/platform/types.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {
namespace {

bool applies_to_window(const GrantEntry& entry, std::string_view label) {
    const auto any = [label](const std::vector<std::string>& patterns) {
        // An empty list matches no label, so an entry with neither windows nor webviews applies
        // nowhere.
        return std::any_of(patterns.begin(), patterns.end(),
                           [label](const std::string& pattern) { return label_matches(pattern, label); });
    };
    return any(entry.windows) || any(entry.webviews);
}

// The eight components of a direct pattern, in URL order: null for any
// value, [text] for exactly that text, [before, after] around a wildcard.
std::optional<nlohmann::json> direct_rule(const AccessPolicy& policy, const std::string& pattern_text) {
    // A pattern text the policy has no compiled form for is treated like one without a direct
    // form: the caller gets no rule.
    const auto compiled = policy.patterns.find(pattern_text);
    if (compiled == policy.patterns.end()) return std::nullopt;
    const OriginPattern pattern = make_origin_pattern(compiled->second);
    if (!pattern.direct) return std::nullopt;
    nlohmann::json rule = nlohmann::json::array();
    for (const DirectComponent& component : *pattern.direct) {
        switch (component.kind) {
            case DirectComponent::Kind::Anything:
                rule.push_back(nullptr);
                break;
            case DirectComponent::Kind::Exact:
                rule.push_back(nlohmann::json::array({component.before}));
                break;
            case DirectComponent::Kind::Around:
                // The array's length tells the page which test to use: one element means equality,
                // two mean prefix and suffix. The page also requires room for both, so ["/a",
                // "a/"] does not match "/a/", whose three characters are fewer than the four
                // needed.
                rule.push_back(nlohmann::json::array({component.before, component.after}));
                break;
        }
    }
    return rule;
}

// The page side of origin_accepts' direct comparison: the same component
// values, undecided (here: not admitted) for a value that is not plain ASCII,
// holds a line break or is longer than 2000 characters.
constexpr const char* remote_test = R"JS(((rules) => {
  try {
    const u = new URL(location.href);
    const values = [u.protocol.slice(0, -1), u.username, u.password, u.hostname, u.port, u.pathname,
                    u.search.slice(1), u.hash.slice(1)];
    if (values.some((v) => v.length > 2000 || /[^\x00-\x7f]|[\r\n]/.test(v))) return false;
    return rules.some((rule) => rule.every((c, i) => c === null ||
        (c.length === 1 ? values[i] === c[0]
                        : values[i].length >= c[0].length + c[1].length && values[i].startsWith(c[0]) &&
                          values[i].endsWith(c[1]))));
  } catch (e) {
    return false;
  }
}))JS";

}  // namespace

std::string admitted_at_load_expression(const AccessPolicy& policy, std::string_view command,
                                        std::string_view window_label) {
    // Refusals come first and their origin is not looked at: one that applies to this window gives
    // false even if it was written for another origin.
    if (const auto refusals = policy.tables.refusals.find(command); refusals != policy.tables.refusals.end()) {
        for (const GrantEntry& entry : refusals->second) {
            if (applies_to_window(entry, window_label)) return "false";
        }
    }
    const auto grants = policy.tables.grants.find(command);
    if (grants == policy.tables.grants.end()) return "false";
    bool local = false;
    nlohmann::json rules = nlohmann::json::array();
    for (const GrantEntry& entry : grants->second) {
        if (!applies_to_window(entry, window_label)) continue;
        if (std::holds_alternative<LocalOrigin>(entry.origin)) {
            // A local grant only sets the flag, since the page's own scheme test below decides
            // whether it counts.
            local = true;
        } else if (auto rule = direct_rule(policy, std::get<RemoteOrigin>(entry.origin).url_pattern)) {
            // Grants are alternatives, so one matching rule is enough in the page. A grant without
            // a direct rule is left out, which can only make the answer false more often.
            rules.push_back(std::move(*rule));
        }
    }
    const std::string local_page = concat("location.protocol === \"", platform::embedded_scheme, ":\"");
    // The outer parentheses keep the conditional whole wherever the script places it. With a local
    // grant and no remote rules the result has the form (test ? true : false). Otherwise the
    // rules' JSON, which is also a valid script literal, becomes the argument of the test
    // function.
    return concat("(", local_page, " ? ", local ? "true" : "false", " : ",
                  rules.empty() ? std::string("false") : concat(remote_test, "(", rules.dump(), ")"), ")");
}

std::string with_admission_known(std::string script, const AccessPolicy& policy, std::string_view window_label) {
    static constexpr std::string_view opening = "/*{admits:";
    static constexpr std::string_view closing = "}*/false";
    // The placeholder is a comment followed by false, so a script left unreplaced still parses and
    // takes the cautious answer.
    for (std::size_t at = script.find(opening); at != std::string::npos; at = script.find(opening, at)) {
        const std::size_t name_end = script.find(closing, at + opening.size());
        if (name_end == std::string::npos) break;
        const std::string command = script.substr(at + opening.size(), name_end - at - opening.size());
        const std::string expression = admitted_at_load_expression(policy, command, window_label);
        script.replace(at, name_end + closing.size() - at, expression);
        // Continues after the inserted text, so the expression itself is not searched for
        // placeholders.
        at += expression.size();
    }
    return script;
}

}  // namespace quorvane
