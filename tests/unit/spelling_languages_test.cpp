// The spelling languages taken from the user's locale.
#include <gtest/gtest.h>

#include "quorvane/platform/spelling_languages.hpp"

namespace quorvane::platform {
namespace {

TEST(SpellingLanguages, FromTheLocalesLanguageNames) {
    using Names = std::vector<std::string>;
    const std::pair<Names, Names> cases[] = {
        // As GLib lists them for LANG=de_DE.UTF-8: the variants, then C.
        {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de_DE", "de"}},
        {{"en_GB.UTF-8@euro", "en_GB@euro", "en_GB", "en", "C"}, {"en_GB", "en"}},
        // LANGUAGE lists several: each in its order.
        {{"fr_CA", "fr", "en_US", "en", "C"}, {"fr_CA", "fr", "en_US", "en"}},
        // No language at all: the shell's own.
        {{"C.UTF-8", "C"}, {"en_US"}},
        {{"POSIX"}, {"en_US"}},
        {{}, {"en_US"}},
        {{"@euro", ".UTF-8"}, {"en_US"}},
    };
    for (const auto& [names, languages] : cases) {
        EXPECT_EQ(spelling_languages(names), languages) << ::testing::PrintToString(names);
    }
}

}  // namespace
}  // namespace quorvane::platform
