// Runs web-platform-tests' urlpatterntestdata.json the way its JavaScript
// harness does: construction (or its failure), the normalised component
// patterns, then test() and exec() on the inputs.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "quorvane/url/url.hpp"
#include "quorvane/urlpattern/urlpattern.hpp"
#include "wpt_data.hpp"
#include "wpt_tally.hpp"

namespace {

using nlohmann::json;
namespace up = quorvane::urlpattern;

// These names serve both as JSON keys and as selectors for init_field, pattern_field and
// result_field. The last two answer with the hash for a name they do not test for, so a name added
// here needs its own branch in each of them.
constexpr const char* kComponents[] = {"protocol", "username", "password", "hostname",
                                       "port",     "pathname", "search",   "hash"};

// A missing key, a value that is not a string and an object that is not a dictionary all give
// nullopt, while an empty string stays a present value. The contains() test must come first, since
// operator[] on a const json object requires the key to exist.
std::optional<std::string> member(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return std::nullopt;
    return object[key].get<std::string>();
}

// The initialiser is positional, so the order here has to match the order of the members in Init,
// with the base URL last.
up::Init to_init(const json& object) {
    return up::Init{member(object, "protocol"), member(object, "username"), member(object, "password"),
                    member(object, "hostname"), member(object, "port"),     member(object, "pathname"),
                    member(object, "search"),   member(object, "hash"),     member(object, "baseURL")};
}

const std::optional<std::string>& init_field(const up::Init& init, std::string_view component) {
    // Static because the function returns a reference: the empty value for an unknown name must
    // outlive the call.
    static const std::optional<std::string> none;
    if (component == "protocol") return init.protocol;
    if (component == "username") return init.username;
    if (component == "password") return init.password;
    if (component == "hostname") return init.hostname;
    if (component == "port") return init.port;
    if (component == "pathname") return init.pathname;
    if (component == "search") return init.search;
    if (component == "hash") return init.hash;
    return none;
}

const std::string& pattern_field(const up::UrlPattern& p, std::string_view component) {
    if (component == "protocol") return p.protocol();
    if (component == "username") return p.username();
    if (component == "password") return p.password();
    if (component == "hostname") return p.hostname();
    if (component == "port") return p.port();
    if (component == "pathname") return p.pathname();
    if (component == "search") return p.search();
    return p.hash();
}

const up::ComponentResult& result_field(const up::MatchResult& r, std::string_view component) {
    if (component == "protocol") return r.protocol;
    if (component == "username") return r.username;
    if (component == "password") return r.password;
    if (component == "hostname") return r.hostname;
    if (component == "port") return r.port;
    if (component == "pathname") return r.pathname;
    if (component == "search") return r.search;
    return r.hash;
}

// Tells whether an argument can be passed on without JavaScript's type conversions. An empty
// dictionary qualifies; {"pathname": 1} does not, because to_init would silently treat the number
// as absent.
bool is_string_or_string_dictionary(const json& v) {
    if (v.is_string()) return true;
    if (!v.is_object()) return false;
    for (const auto& [key, value] : v.items()) {
        if (!value.is_string()) return false;
    }
    return true;
}

// Requires "ignoreCase" to be the sole member, so {"ignoreCase": true, "pathname": "/a"} is not
// taken for options. The type of the value is not tested here; get<bool>() in construct throws if
// it is not a boolean.
bool is_options(const json& v) { return v.is_object() && v.size() == 1 && v.contains("ignoreCase"); }

// Collects the mismatches of one entry; empty means it passed.
class EntryCheck {
public:
    // Only a reference to the entry is kept, so the entry must outlive the check.
    explicit EntryCheck(const json& entry) : entry_(entry) {}

    // Construction problems end the run early, because the later steps need a pattern. Component
    // mismatches do not: they are collected, and matching is still checked, so one run reports
    // both kinds.
    std::vector<std::string> run() {
        const json& args = entry_["pattern"];
        // "expected_obj" is either the string "error" or a dictionary of component patterns;
        // comparing a dictionary with the string simply gives false.
        const bool expect_error = entry_.contains("expected_obj") && entry_["expected_obj"] == "error";
        const auto pattern = construct(args);
        if (expect_error) {
            if (pattern) fail("construction succeeded but should fail");
            return problems_;
        }
        if (!pattern) {
            fail("construction failed: " + pattern.error());
            return problems_;
        }
        check_components(*pattern);
        if (!entry_.contains("inputs")) {
            fail("entry has no inputs");
            return problems_;
        }
        check_match(*pattern);
        return problems_;
    }

private:
    void fail(std::string what) { problems_.push_back(std::move(what)); }

    // The constructor overloads: (input), (input, baseURL), (input, options),
    // (input, baseURL, options). Anything else is a type error.
    static up::expected<up::UrlPattern, std::string> construct(const json& args) {
        // No arguments at all is treated as an empty dictionary, not as an error.
        if (args.empty()) return up::compile(up::Init{});
        const json& input = args[0];
        up::Options options;
        std::optional<std::string> base;
        if (args.size() >= 2) {
            // A string in second place is the base URL, and options may then follow in third
            // place. Options in second place are accepted only when they are the last argument.
            if (args[1].is_string()) {
                base = args[1].get<std::string>();
                if (args.size() == 3) {
                    if (!is_options(args[2])) return up::unexpected(std::string("bad options"));
                    options.ignore_case = args[2]["ignoreCase"].get<bool>();
                }
            } else if (is_options(args[1]) && args.size() == 2) {
                options.ignore_case = args[1]["ignoreCase"].get<bool>();
            } else {
                return up::unexpected(std::string("base URL must be a string"));
            }
        }
        if (input.is_string()) {
            return base ? up::compile(input.get<std::string>(), *base, options)
                        : up::compile(input.get<std::string>(), options);
        }
        // A dictionary names its base through its own "baseURL" member, which to_init carries
        // over, so a separate base argument is refused here.
        if (base) return up::unexpected(std::string("a dictionary pattern takes no base URL"));
        return up::compile(to_init(input), options);
    }

    // Tells whether the data lists the component as expected to be the empty string, where the
    // default would otherwise be the wildcard "*".
    bool exactly_empty(const char* component) const {
        if (!entry_.contains("exactly_empty_components")) return false;
        for (const auto& c : entry_["exactly_empty_components"]) {
            if (c == component) return true;
        }
        return false;
    }

    // Works out the normalised pattern a component should have. The first rule that applies wins:
    // an explicit "expected_obj" member, the exactly empty list, the dictionary's own value, "*"
    // when an earlier component was given, the base URL's part, and finally "*".
    std::string expected_pattern(const char* component) const {
        const json& args = entry_["pattern"];
        if (entry_.contains("expected_obj") && entry_["expected_obj"].contains(component)) {
            return entry_["expected_obj"][component].get<std::string>();
        }
        std::optional<quorvane::url::Url> base;
        // The dictionary's own "baseURL" is looked at first, then a string in second place. Both
        // are parsed only after construction succeeded.
        if (!args.empty() && member(args[0], "baseURL")) {
            base = quorvane::url::parse(*member(args[0], "baseURL")).value();
        } else if (args.size() > 1 && args[1].is_string()) {
            base = quorvane::url::parse(args[1].get<std::string>()).value();
        }
        static const std::map<std::string, std::vector<std::string>> kEarlier = {
            {"protocol", {}},
            {"hostname", {"protocol"}},
            {"port", {"protocol", "hostname"}},
            {"username", {}},
            {"password", {}},
            {"pathname", {"protocol", "hostname", "port"}},
            {"search", {"protocol", "hostname", "port", "pathname"}},
            {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
        };
        const bool dictionary = !args.empty() && args[0].is_object();
        if (exactly_empty(component)) return "";
        if (dictionary) {
            // An empty value falls through to the rules below, yet it still counts as given in the
            // contains() test for later components.
            if (const auto v = member(args[0], component); v && !v->empty()) return *v;
            for (const auto& earlier : kEarlier.at(component)) {
                if (args[0].contains(earlier)) return "*";
            }
        }
        const std::string c = component;
        // Username and password are not inherited from a base URL, so they end up as "*".
        if (base && c != "username" && c != "password") {
            if (c == "protocol") return base->scheme;
            if (c == "hostname") return base->hostname();
            if (c == "port") return base->port_string();
            if (c == "pathname") return base->pathname();
            // The URL's search starts with "?", which the pattern leaves out: "?q" becomes "q".
            // The empty case is handled apart because substr(1) on an empty string throws.
            if (c == "search") return base->search().empty() ? "" : base->search().substr(1);
            if (c == "hash") return base->hash().empty() ? "" : base->hash().substr(1);
        }
        return "*";
    }

    void check_components(const up::UrlPattern& pattern) {
        for (const char* component : kComponents) {
            const std::string expected = expected_pattern(component);
            const std::string& actual = pattern_field(pattern, component);
            if (actual != expected) {
                fail(std::string("pattern ") + component + " is '" + actual + "', expected '" + expected + "'");
            }
        }
    }

    // Picks the exec() overload from the number and kind of inputs: none means an empty
    // dictionary, one is a string or dictionary, and a second is the base URL.
    up::UrlPattern::ExecResult exec(const up::UrlPattern& pattern) const {
        const json& inputs = entry_["inputs"];
        if (inputs.empty()) return pattern.exec(up::Init{});
        const json& first = inputs[0];
        if (inputs.size() == 1) {
            return first.is_string() ? pattern.exec(first.get<std::string>()) : pattern.exec(to_init(first));
        }
        const std::string base = inputs[1].get<std::string>();
        return first.is_string() ? pattern.exec(first.get<std::string>(), base) : pattern.exec(to_init(first), base);
    }

    // Chooses overloads by the same rules as exec() above. Keep the two in step, or check_match
    // would compare answers to different questions.
    up::expected<bool, std::string> test(const up::UrlPattern& pattern) const {
        const json& inputs = entry_["inputs"];
        if (inputs.empty()) return pattern.test(up::Init{});
        const json& first = inputs[0];
        if (inputs.size() == 1) {
            return first.is_string() ? pattern.test(first.get<std::string>()) : pattern.test(to_init(first));
        }
        const std::string base = inputs[1].get<std::string>();
        return first.is_string() ? pattern.test(first.get<std::string>(), base) : pattern.test(to_init(first), base);
    }

    void check_match(const up::UrlPattern& pattern) {
        // A missing "expected_match" becomes a null value, which is handled like an explicit null:
        // no match is expected.
        const json expected = entry_.contains("expected_match") ? entry_["expected_match"] : json();
        const auto tested = test(pattern);
        const auto executed = exec(pattern);
        // An error is a separate outcome from "no match", so both calls must return an error here;
        // a plain false would count as a success and be reported.
        if (expected == "error") {
            if (tested || executed) fail("test()/exec() succeeded but should fail");
            return;
        }
        if (!tested || !executed) {
            fail("test()/exec() failed: " + (tested ? executed.error() : tested.error()));
            return;
        }
        const bool should_match = expected.is_object();
        if (*tested != should_match) fail(std::string("test() gave ") + (*tested ? "true" : "false"));
        if (executed->has_value() != should_match) fail("exec() disagrees with the expected match");
        // Without a match there are no inputs or groups to compare, and the double dereference
        // below needs both the result and the match inside it.
        if (!should_match || !executed->has_value()) return;
        const up::MatchResult& result = **executed;
        // The expected match may list its own inputs; where it does not, exec() should report the
        // entry's inputs as they were given.
        check_inputs(result, expected.contains("inputs") ? expected["inputs"] : entry_["inputs"]);
        for (const char* component : kComponents)
            check_component_result(result_field(result, component), expected, component);
    }

    void check_inputs(const up::MatchResult& result, const json& expected) {
        // The sizes are compared first because the loop indexes both lists with the same counter.
        if (result.inputs.size() != expected.size()) {
            fail("exec() inputs count differs");
            return;
        }
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (const auto* text = std::get_if<std::string>(&result.inputs[i])) {
                if (!expected[i].is_string() || *text != expected[i].get<std::string>()) fail("exec() input differs");
                continue;
            }
            // An input that is not a string has to be held as an Init. Its base URL is not
            // compared, since kComponents does not name it.
            const auto& init = std::get<up::Init>(result.inputs[i]);
            for (const char* component : kComponents) {
                // An absent member and an empty string count as different here, because nullopt
                // does not equal "".
                if (init_field(init, component) != member(expected[i], component))
                    fail("exec() input dictionary differs");
            }
        }
    }

    // The data may leave a component out of the expected match. Its input is then taken to be
    // empty, with the single group "0" equal to "", as a "*" gives when it matches nothing; a
    // component listed as exactly empty has no groups at all.
    void check_component_result(const up::ComponentResult& actual, const json& expected_match, const char* component) {
        std::string input;
        std::map<std::string, std::optional<std::string>> groups;
        if (expected_match.contains(component)) {
            const json& e = expected_match[component];
            input = e["input"].get<std::string>();
            for (const auto& [name, value] : e["groups"].items()) {
                // A null group is one that took no part in the match. It becomes nullopt and so
                // stays distinct from a group that matched the empty string.
                groups[name] = value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
            }
        } else if (!exactly_empty(component)) {
            groups["0"] = "";
        }
        // Both sides are put in maps, so the order in which the groups are reported does not
        // matter.
        std::map<std::string, std::optional<std::string>> actual_groups;
        for (const auto& g : actual.groups) actual_groups[g.name] = g.value;
        if (actual.input != input)
            fail(std::string("exec() ") + component + " input '" + actual.input + "', expected '" + input + "'");
        if (actual_groups != groups) {
            std::ostringstream out;
            out << "exec() " << component << " groups {";
            for (const auto& [k, v] : actual_groups) out << k << ":" << (v ? "'" + *v + "'" : "undefined") << " ";
            out << "}";
            fail(out.str());
        }
    }

    const json& entry_;
    std::vector<std::string> problems_;
};

TEST(Conformance, WebPlatformTestsUrlPatternData) {
    const auto loaded = quorvane::wpt::load("urlpatterntestdata.json");
    if (!loaded) GTEST_SKIP() << quorvane::wpt::missing_data_message("urlpattern/resources/urlpatterntestdata.json");
    const json& data = *loaded;
    ASSERT_TRUE(data.is_array());

    quorvane::wpt::Tally tally("urlpatterntestdata.json", {});
    for (const json& entry : data) {
        const json& args = entry["pattern"];
        // An entry is run only if every argument can be expressed in C++; a single one that cannot
        // takes the whole entry out.
        bool in_scope = true;
        for (std::size_t i = 0; i < args.size(); ++i) {
            // A leading dictionary with other members (e.g. only "ignoreCase")
            // is still a pattern dictionary: unknown members are ignored.
            in_scope = in_scope && (is_string_or_string_dictionary(args[i]) || (i == 0 && args[i].is_object()) ||
                                    (i > 0 && is_options(args[i])));
        }
        if (!in_scope) {
            // These entries count towards the total that finish() compares with its minimum, but
            // neither as passed nor as failed.
            tally.record_not_followed("arguments the C++ interface cannot express (JavaScript type conversions)");
            continue;
        }
        std::string detail;
        // run() returns its list by value, so the loop can use it after the temporary EntryCheck
        // is gone; a returned reference to the member would dangle.
        for (const auto& p : EntryCheck(entry).run()) detail += "\n    " + p;
        // The key holds the pattern arguments only, so entries that test one pattern with
        // different inputs share it.
        const std::string key = args.dump();
        tally.record(key, detail,
                     "pattern " + key + " inputs " + (entry.contains("inputs") ? entry["inputs"].dump() : "none"));
    }
    tally.finish(360);
}

}  // namespace
