// web-platform-tests setters_tests.json: parse "href", run the named setter
// with "new_value", then every expected getter must give its value.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "quorvane/url/url.hpp"
#include "url_components.hpp"
#include "wpt_data.hpp"
#include "wpt_tally.hpp"

namespace {

namespace url = quorvane::url;
namespace wpt = quorvane::wpt;
using wpt::json;

using Setter = bool (*)(url::Url&, std::string_view);

const std::map<std::string, Setter>& setters() {
    static const std::map<std::string, Setter> table = {
        {"href", url::set_href},         {"protocol", url::set_protocol}, {"username", url::set_username},
        {"password", url::set_password}, {"host", url::set_host},         {"hostname", url::set_hostname},
        {"port", url::set_port},         {"pathname", url::set_pathname}, {"search", url::set_search},
        {"hash", url::set_hash},
    };
    return table;
}

std::string run_case(Setter setter, const json& test) {
    auto target = url::parse(test["href"].get<std::string>());
    if (!target) return "href does not parse: " + target.error();
    // The return value (whether the value was taken) is the library's own;
    // the URL API's setters return nothing, so only the getters are checked.
    setter(*target, test["new_value"].get<std::string>());
    return wpt::component_mismatch(test["expected"], *target);
}

TEST(WptSetters, EverySetterCasePasses) {
    const auto data = wpt::load("setters_tests.json");
    if (!data) GTEST_SKIP() << wpt::missing_data_message("url/resources/setters_tests.json");
    wpt::Tally tally("setters_tests.json", {});
    std::size_t groups = 0;
    for (const auto& [name, cases] : data->items()) {
        if (name == "comment") continue;
        const auto setter = setters().find(name);
        ASSERT_NE(setter, setters().end()) << "setters_tests.json: no setter " << name;
        ++groups;
        for (const auto& test : cases) {
            const std::string what = name + " = " + test["new_value"].dump() + " on " + test["href"].dump();
            tally.record(what, run_case(setter->second, test), what);
        }
    }
    EXPECT_EQ(groups, setters().size());
    tally.finish(250);
}

}  // namespace
