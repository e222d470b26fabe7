#include "install/admin_script.hpp"

#include "quorvane/text/concat.hpp"
#include "quorvane/text/utf8.hpp"

namespace quorvane {

namespace fs = std::filesystem;

std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string applescript_literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

std::string replacement_command(const fs::path& bundle, const fs::path& new_bundle) {
    return concat("rm -rf -- ", shell_quoted(bundle.string()), " && mv -- ", shell_quoted(new_bundle.string()), " ",
                  shell_quoted(bundle.string()));
}

Result<std::string> replacement_admin_script(const fs::path& bundle, const fs::path& new_bundle) {
    for (const fs::path* path : {&bundle, &new_bundle}) {
        const std::string& text = path->native();
        if (!text::is_valid_utf8(text) || text.find('\0') != std::string::npos) {
            return fail(concat("the path ", text::lossy_utf8(text), " is not text an AppleScript can hold"));
        }
    }
    return concat("do shell script ", applescript_literal(replacement_command(bundle, new_bundle)),
                  " with administrator privileges");
}

}  // namespace quorvane
