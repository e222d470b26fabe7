/*
 * Reads standard input into one buffer, cuts it at the first newline into signature and package,
 * then checks the package against the signature and the signed statement against the helper's own
 * build. The functions are meant to run in that order. The package stays a view into the buffer,
 * which must live, unchanged, as long as the HelperInput made from it.
 */
#include "install/helper_input.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "install/package_limits.hpp"
#include "install/update_signature.hpp"
#include "quorvane/semver/semver.hpp"
#include "quorvane/support/file_io.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {

Result<std::vector<std::uint8_t>> read_helper_input() {
    struct stat info {};
    if (fstat(STDIN_FILENO, &info) != 0 ||
        !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISREG(info.st_mode))) {
        return fail("the signature and the package must come on standard input, from a pipe or a plain file");
    }
    constexpr std::size_t bound = longest_signature_line + 1 + static_cast<std::size_t>(largest_package);
    // A plain file is read in one go: room for all of it and one byte more,
    // which shows the end.
    std::vector<std::uint8_t> bytes(S_ISREG(info.st_mode) ? std::min(static_cast<std::size_t>(info.st_size), bound) + 1
                                                          : 64 * 1024);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > bound) {
                return fail(concat("the input is larger than a signature and a package may be (", bound, " bytes)"));
            }
            // The buffer may reach bound + 1: filling that extra byte is what proves the input too
            // large. The new size always exceeds filled, because a read of length zero would
            // return 0 and pass for the end.
            bytes.resize(std::min(bytes.size() * 2, bound + 1));
        }
        const ssize_t got = read(STDIN_FILENO, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(concat("cannot read standard input: ", os_error(errno)));
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

Result<HelperInput> split_helper_input(const std::vector<std::uint8_t>& bytes) {
    const auto line_end =
        std::find(bytes.begin(), bytes.begin() + std::min(bytes.size(), longest_signature_line + 1), '\n');
    // Without a newline in its reach, the search stops at end() for a short input but 16385 bytes
    // in for a longer one, which the second test catches. A line of exactly 16384 bytes still
    // passes.
    if (line_end == bytes.end() || static_cast<std::size_t>(line_end - bytes.begin()) > longest_signature_line) {
        return fail("the input does not begin with the package's signature on a line of its own");
    }
    return HelperInput{std::string(bytes.begin(), line_end), std::span(bytes).subspan(line_end - bytes.begin() + 1)};
}

Result<ReleaseStatement> verify_helper_package(const HelperInput& input, const HelperTrust& trust,
                                               std::optional<std::string> package_kind) {
    auto installed = semver::parse(trust.own_version);
    if (!installed) return fail(concat("this helper's own version ", trust.own_version, " is not a version"));
    // A failure here ends the check before any statement is looked at; the statement is read from
    // the comment this call returns.
    auto comment = verify_update_package(trust.public_key, input.signature, input.package);
    if (!comment) return propagate(comment);
    return check_release_statement(*comment, {.product = std::string(trust.product),
                                              .os = std::string(updater_os_name()),
                                              .arch = std::string(updater_arch_name()),
                                              .package_kind = std::move(package_kind),
                                              .installed = std::move(*installed),
                                              .offered = {}});
}

}  // namespace quorvane
