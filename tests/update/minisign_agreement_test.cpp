// The minisign verifier agrees with the real `minisign -V` on a corpus that
// the real `minisign` made: both say valid or both say invalid, case by case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/minisign/base64.hpp"
#include "quorvane/minisign/minisign.hpp"
#include "test_support.hpp"

namespace quorvane {
namespace {

using namespace update_test;

bool ours_says_valid(const fs::path& key, const fs::path& signature, const fs::path& file) {
    auto parsed_key = minisign::read_public_key(read_file(key));
    if (!parsed_key) return false;
    auto parsed_signature = minisign::read_signature(read_file(signature));
    if (!parsed_signature) return false;
    const std::string data = read_file(file);
    return minisign::verify(*parsed_key, *parsed_signature,
                            {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()})
        .has_value();
}

bool minisign_says_valid(const fs::path& key, const fs::path& signature, const fs::path& file) {
    return run("minisign -V -q -p " + quote(key) + " -x " + quote(signature) + " -m " + quote(file) +
               " >/dev/null 2>&1") == 0;
}

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& text, std::size_t index, const std::string& replacement) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.at(index) = replacement;
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

std::string line_of(const std::string& text, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

std::string flip_byte(const std::string& base64_line, std::size_t at) {
    auto bytes = *base64::decode(base64_line);
    bytes.at(at) ^= 0x20;
    return base64::encode(bytes.data(), bytes.size());
}

TEST(MinisignAgreement, SameVerdictAsTheMinisignProgram) {
    TempDir dir;
    const fs::path d = dir.path();
    const KeyPair key = make_key_pair(d, "key");
    const KeyPair other = make_key_pair(d, "other");
    std::string data(200'000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    write_file(d / "data", data);
    std::string altered = data;
    altered[1234] ^= 1;
    write_file(d / "altered", altered);
    write_file(d / "truncated", data.substr(0, data.size() - 1));
    write_file(d / "empty", "");

    struct Case {
        std::string name;
        fs::path key;
        fs::path signature;
        fs::path file;
    };
    std::vector<Case> cases;
    for (bool legacy : {false, true}) {
        const std::string kind = legacy ? "legacy" : "prehashed";
        const fs::path sig = d / (kind + ".minisig");
        sign(key, d / "data", sig, legacy, "release 1.1.0");
        const std::string text = read_file(sig);
        auto variant = [&](const std::string& name, const std::string& contents) {
            const fs::path path = d / (kind + "-" + name + ".minisig");
            write_file(path, contents);
            cases.push_back({kind + ": " + name, key.public_key, path, d / "data"});
        };
        cases.push_back({kind + ": valid", key.public_key, sig, d / "data"});
        cases.push_back({kind + ": another key", other.public_key, sig, d / "data"});
        cases.push_back({kind + ": altered package", key.public_key, sig, d / "altered"});
        cases.push_back({kind + ": truncated package", key.public_key, sig, d / "truncated"});
        cases.push_back({kind + ": empty package", key.public_key, sig, d / "empty"});
        variant("trusted comment altered", with_line(text, 2, line_of(text, 2) + "!"));
        variant("trusted comment removed", with_line(text, 2, "trusted comment: "));
        variant("untrusted comment altered", with_line(text, 0, "untrusted comment: something else"));
        variant("global signature altered", with_line(text, 3, flip_byte(line_of(text, 3), 10)));
        variant("signature altered", with_line(text, 1, flip_byte(line_of(text, 1), 40)));
        variant("key id altered", with_line(text, 1, flip_byte(line_of(text, 1), 3)));
        variant("algorithm altered", with_line(text, 1, flip_byte(line_of(text, 1), 1)));
        variant("CRLF line ends", [&] {
            std::string crlf;
            for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            return crlf;
        }());
        for (std::size_t cut : {std::size_t{0}, std::size_t{10}, text.find('\n') + 1, text.find('\n') + 40,
                                text.find("trusted comment: ", 20), text.rfind('\n', text.size() - 2) + 1,
                                text.size() - 20, text.size() - 1}) {
            variant("truncated to " + std::to_string(cut) + " bytes", text.substr(0, cut));
        }
    }
    const std::string key_text = read_file(key.public_key);
    const fs::path cut_key = d / "cut.pub";
    write_file(cut_key, key_text.substr(0, key_text.size() - 10));
    cases.push_back({"truncated public key", cut_key, d / "prehashed.minisig", d / "data"});

    int valid = 0;
    for (const auto& c : cases) {
        const bool theirs = minisign_says_valid(c.key, c.signature, c.file);
        EXPECT_EQ(ours_says_valid(c.key, c.signature, c.file), theirs) << c.name << " (minisign: " << theirs << ")";
        valid += theirs ? 1 : 0;
    }
    // The corpus holds valid cases of both kinds, not only failures.
    EXPECT_GE(valid, 4);
}

}  // namespace
}  // namespace quorvane
