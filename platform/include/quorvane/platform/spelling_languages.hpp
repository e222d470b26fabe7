// The languages the pages' editable fields are spell-checked in, from the
// user's locale.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace quorvane::platform {

// The spelling languages for the locale's language names, most wanted first
// (as the environment's LANGUAGE, LC_ALL, LC_MESSAGES and LANG give them):
// "en_GB.UTF-8@euro" becomes "en_GB", the C and POSIX locales name no
// language, duplicates go. English when nothing is left, the language of
// the shell's own texts.
inline std::vector<std::string> spelling_languages(const std::vector<std::string>& language_names) {
    std::vector<std::string> languages;
    for (const auto& name : language_names) {
        std::string language = name.substr(0, name.find_first_of(".@"));
        if (language.empty() || language == "C" || language == "POSIX") continue;
        if (std::find(languages.begin(), languages.end(), language) == languages.end()) {
            languages.push_back(std::move(language));
        }
    }
    if (languages.empty()) languages.emplace_back("en_US");
    return languages;
}

}  // namespace quorvane::platform
