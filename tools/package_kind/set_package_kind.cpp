// The packaging step: records in a built quorvane-shell executable how it was
// packaged, by overwriting the three-letter code of its package-kind marker in
// place. With --read it prints the code the executable carries.
//
//   quorvane-set-package-kind <executable> DEB|RPM|APP|MSI|NSS|UNK
//   quorvane-set-package-kind --read <executable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "config/package_kind.hpp"

namespace {

bool is_code(std::string_view code) {
    if (code.size() != 3) return false;
    for (char c : code) {
        if (c < 'A' || c > 'Z') return false;
    }
    return true;
}

// Offsets of every marker (prefix followed by a three-letter code).
std::vector<std::size_t> find_markers(const std::string& bytes) {
    std::vector<std::size_t> found;
    const auto prefix = quorvane::package_kind_prefix;
    for (std::size_t at = bytes.find(prefix); at != std::string::npos; at = bytes.find(prefix, at + 1)) {
        if (at + quorvane::package_kind_marker_length <= bytes.size() &&
            is_code(std::string_view(bytes).substr(at + prefix.size(), 3))) {
            found.push_back(at);
        }
    }
    return found;
}

int fail(const std::string& message) {
    std::cerr << "quorvane-set-package-kind: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool read_only = argc == 3 && std::string(argv[1]) == "--read";
    if (argc != 3) return fail("usage: quorvane-set-package-kind <executable> <CODE> | --read <executable>");
    const std::string path = read_only ? argv[2] : argv[1];
    const std::string code = read_only ? "" : argv[2];
    if (!read_only && !is_code(code)) return fail("the kind code must be three capital letters, such as DEB");

    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read " + path);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto markers = find_markers(bytes);
    if (markers.size() != 1) {
        return fail(path + " holds " + std::to_string(markers.size()) + " package-kind markers; expected exactly one");
    }
    const std::size_t code_at = markers.front() + quorvane::package_kind_prefix.size();
    if (read_only) {
        std::cout << bytes.substr(code_at, 3) << "\n";
        return 0;
    }
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(code_at));
    out.write(code.data(), 3);
    out.close();
    if (!out) return fail("cannot write " + path);
    return 0;
}
