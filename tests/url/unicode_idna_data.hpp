// Reading Unicode's UTS #46 conformance data, IdnaTestV2.txt, in place under
// QUORVANE_TESTDATA_DIR (unicode/<version>/, the version of the library's
// tables), and what each line expects of the URL Standard's flags.
#pragma once

#include <cctype>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvane/url/uts46.hpp"

namespace quorvane::unicode_data {

inline std::string idna_test_path() {
    return std::string(QUORVANE_TESTDATA_DIR) + "/unicode/" + std::string(url::uts46::unicode_version()) +
           "/IdnaTestV2.txt";
}

inline std::string missing_idna_test_message() {
    const std::string version(url::uts46::unicode_version());
    return "IdnaTestV2.txt not found at " + idna_test_path() + ": get it for Unicode " + version +
           " (https://www.unicode.org/Public/" + version +
           "/idna/IdnaTestV2.txt, or unicodetools' data/idna) and put it in unicode/" + version +
           "/ under ../shared/testdata beside the checkout, or configure with QUORVANE_TESTDATA_DIR set to a "
           "folder holding it there";
}

// One line of the file: the source and, with nontransitional processing,
// ToUnicode's and ToASCII's results and status codes ("P4", "V6", "B1" ...).
struct IdnaTestLine {
    int line_number = 0;
    std::u32string source;
    std::u32string to_unicode;
    std::set<std::string> to_unicode_status;
    std::u32string to_ascii;
    std::set<std::string> to_ascii_status;
};

// The status codes of the checks that the URL Standard's flags switch off:
// CheckHyphens (V2, V3), UseSTD3ASCIIRules (U1) and VerifyDnsLength (A4_1,
// A4_2, and X4_2, which the file gives ToUnicode for an empty label where
// ToASCII has A4_2).
inline bool is_switched_off_by_url_flags(const std::string& status) {
    return status == "V2" || status == "V3" || status == "U1" || status == "A4_1" || status == "A4_2" ||
           status == "X4_2";
}

inline bool fails_with_url_flags(const std::set<std::string>& status) {
    for (const auto& code : status) {
        if (!is_switched_off_by_url_flags(code)) return true;
    }
    return false;
}

inline std::u32string decode_utf8(const std::string& bytes) {
    std::u32string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < bytes.size(); ++k) c = (c << 6) | (bytes[i + k] & 0x3F);
        out.push_back(c);
        i += 1 + extra;
    }
    return out;
}

inline std::string encode_utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        }
    }
    return out;
}

// A column's text: trimmed, "\uXXXX" and "\x{X...}" escapes resolved, ""
// for the empty string. Nothing when the column is blank (it then means
// another column's value).
inline std::optional<std::u32string> column_text(const std::string& column) {
    const auto first = column.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    const std::string text = column.substr(first, column.find_last_not_of(" \t") - first + 1);
    if (text == "\"\"") return std::u32string();
    const std::u32string raw = decode_utf8(text);
    std::u32string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == U'\\' && i + 5 < raw.size() && raw[i + 1] == U'u') {
            out.push_back(static_cast<char32_t>(std::stoul(encode_utf8(raw.substr(i + 2, 4)), nullptr, 16)));
            i += 5;
        } else if (raw[i] == U'\\' && i + 2 < raw.size() && raw[i + 1] == U'x' && raw[i + 2] == U'{') {
            const std::size_t close = raw.find(U'}', i);
            out.push_back(
                static_cast<char32_t>(std::stoul(encode_utf8(raw.substr(i + 3, close - i - 3)), nullptr, 16)));
            i = close;
        } else {
            out.push_back(raw[i]);
        }
    }
    return out;
}

// "[B1, V6]" as a set; nothing for a blank column.
inline std::optional<std::set<std::string>> column_status(const std::string& column) {
    if (column.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
    std::set<std::string> codes;
    std::string code;
    for (char c : column) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            code.push_back(c);
        } else if (!code.empty()) {
            codes.insert(code);
            code.clear();
        }
    }
    if (!code.empty()) codes.insert(code);
    return codes;
}

// The file's lines, or nothing when it is not there. A line that is not of
// the file's form throws: that is broken data, not missing data.
inline std::optional<std::vector<IdnaTestLine>> load_idna_test() {
    std::ifstream file(idna_test_path());
    if (!file) return std::nullopt;
    std::vector<IdnaTestLine> lines;
    std::string text;
    for (int number = 1; std::getline(file, text); ++number) {
        text = text.substr(0, text.find('#'));
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::vector<std::string> columns;
        std::istringstream stream(text);
        for (std::string column; std::getline(stream, column, ';');) columns.push_back(column);
        if (columns.size() < 5)
            throw std::runtime_error("IdnaTestV2.txt line " + std::to_string(number) + " is malformed");
        IdnaTestLine line;
        line.line_number = number;
        line.source = column_text(columns[0]).value_or(U"");
        line.to_unicode = column_text(columns[1]).value_or(line.source);
        line.to_unicode_status = column_status(columns[2]).value_or(std::set<std::string>{});
        line.to_ascii = column_text(columns[3]).value_or(line.to_unicode);
        line.to_ascii_status = column_status(columns[4]).value_or(line.to_unicode_status);
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace quorvane::unicode_data
