/*
 * Reads name, version and architecture out of a Debian package held in memory, writing nothing to
 * disk, and compares them with a signed version. The package is two archives deep: find_member
 * runs once over the outer ar to copy out the control member, then again over that copy, a tar, to
 * copy out the control file, from whose text field picks single values. check_deb_control puts the
 * signed version into Debian's spelling before it compares.
 */
#include "install/deb_package.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <vector>

#include "install/archive_handle.hpp"
#include "quorvane/text/concat.hpp"

namespace quorvane {

namespace {

// A control member and its control file are small; these bounds keep a
// hostile package from making either side hold much.
constexpr std::size_t largest_control_member = 16 * 1024 * 1024;
constexpr std::size_t largest_control_file = 1024 * 1024;

constexpr std::string_view ar_magic = "!<arch>\n";
constexpr std::string_view first_member = "debian-binary";

// Reads the current entry's data, failing when it holds more than `bound`.
Result<std::string> read_entry(archive* handle, std::size_t bound, std::string_view what) {
    // The bound is tested before each append, against bytes actually delivered and not a size the
    // archive's header claims, so data never grows past it.
    std::string data;
    char block[64 * 1024];
    for (;;) {
        const la_ssize_t got = archive_read_data(handle, block, sizeof block);
        if (got < 0) return fail(archive_failure(handle, concat("the Debian package's ", what, " does not read")));
        if (got == 0) return data;
        if (data.size() + static_cast<std::size_t>(got) > bound) {
            return fail(concat("the Debian package's ", what, " is larger than the ", bound, " bytes allowed for it"));
        }
        data.append(block, static_cast<std::size_t>(got));
    }
}

// The member of the archive in `bytes` (opened by `open`) whose name `wanted`
// accepts, bounded by `bound`; none when there is no such member.
template <typename Open, typename Wanted>
Result<std::optional<std::string>> find_member(std::span<const std::uint8_t> bytes, Open open, Wanted wanted,
                                               std::size_t bound, std::string_view what) {
    // The outcome has two layers: an error when the archive does not read, an empty optional when
    // it reads to its end without a match. The first accepted entry wins; later ones are not
    // looked at.
    ArchiveHandle handle(archive_read_new());
    if (!handle) return fail(std::string("cannot read the Debian package: out of memory"));
    // libarchive needs its formats and filters enabled before the archive is opened.
    open(handle.get());
    if (archive_read_open_memory(handle.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return fail(archive_failure(handle.get(), "the Debian package does not read"));
    }
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(handle.get(), &entry);
        if (status == ARCHIVE_EOF) return std::optional<std::string>{};
        // libarchive's codes fall as they get worse. ARCHIVE_WARN itself passes, since the entry
        // is still usable then; ARCHIVE_FAILED and ARCHIVE_FATAL lie below it.
        if (status < ARCHIVE_WARN) return fail(archive_failure(handle.get(), "the Debian package does not read"));
        const char* name = archive_entry_pathname(entry);
        if (name != nullptr && wanted(std::string_view(name))) {
            auto data = read_entry(handle.get(), bound, what);
            if (!data) return propagate(data);
            return std::optional<std::string>{std::move(*data)};
        }
    }
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The value of a field of the control file's one paragraph: "Name: value"
// at the start of a line, names compared without regard to case.
std::optional<std::string> field(std::string_view control, std::string_view name) {
    std::size_t start = 0;
    while (start < control.size()) {
        std::size_t end = control.find('\n', start);
        if (end == std::string_view::npos) end = control.size();
        const std::string_view line = control.substr(start, end - start);
        start = end + 1;
        const std::size_t colon = line.find(':');
        // The first colon must sit right where the name ends, which also keeps line[i] below in
        // range; npos never equals a name's length. For "Version", the line "Version: 1.1.0" has
        // its colon at 7 and goes on.
        if (colon != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size(); ++i) {
            // Setting bit 0x20 turns an ASCII capital into its small letter, 'V' (0x56) into 'v'
            // (0x76), and leaves small letters alone.
            same = same && (line[i] | 0x20) == (name[i] | 0x20);
        }
        if (!same) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
            value.remove_suffix(1);
        }
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace

bool is_debian_package(std::span<const std::uint8_t> package) {
    // "!<arch>\n", then the first member's 16-byte name field.
    const std::string_view head(reinterpret_cast<const char*>(package.data()),
                                std::min<std::size_t>(package.size(), ar_magic.size() + first_member.size()));
    // A package under 21 bytes gives a shorter head, which cannot match. Only the start of the
    // name field is compared, so the padding after the name does not matter.
    return head == concat(ar_magic, first_member);
}

Result<DebControl> read_deb_control(std::span<const std::uint8_t> package) {
    if (!is_debian_package(package)) return fail(std::string("the update package is not a Debian package"));
    auto member = find_member(
        package, [](archive* handle) { archive_read_support_format_ar(handle); },
        [](std::string_view name) { return name.starts_with("control.tar"); }, largest_control_member,
        "control member");
    if (!member) return propagate(member);
    if (!*member) return fail(std::string("the Debian package holds no control member"));
    auto control = find_member(
        bytes_of(**member),
        [](archive* handle) {
            // The control member may itself be compressed, as in control.tar.gz; the outer ar is
            // not, and enables no filter.
            archive_read_support_filter_all(handle);
            archive_read_support_format_tar(handle);
        },
        [](std::string_view name) { return name == "./control" || name == "control"; }, largest_control_file,
        "control file");
    if (!control) return propagate(control);
    if (!*control) return fail(std::string("the Debian package's control member holds no control file"));
    DebControl out;
    // Each pair points at a member of out, so the loop fills it in place. An empty value counts as
    // a missing field.
    for (auto [name, value] : {std::pair{"Package", &out.package}, std::pair{"Version", &out.version},
                               std::pair{"Architecture", &out.architecture}}) {
        auto found = field(**control, name);
        if (!found || found->empty()) return fail(concat("the Debian package's control file has no ", name, " field"));
        *value = std::move(*found);
    }
    return out;
}

std::string debian_version_of(const semver::Version& version) {
    // The written form with its first "-" (the one before the pre-release;
    // the core has none) made "~"; build metadata may hold "-" too, so only
    // a pre-release's is replaced.
    std::string text = semver::to_string(version);
    // A non-empty pre-release guarantees that find hits: 1.1.0-rc.1+a-b becomes 1.1.0~rc.1+a-b,
    // while 1.1.0+a-b stays as it is.
    if (!version.pre.empty()) text[text.find('-')] = '~';
    return text;
}

std::string_view debian_architecture() {
#if defined(__x86_64__)
    return "amd64";
#elif defined(__aarch64__)
    return "arm64";
#else
#error "no Debian architecture name for this architecture"
#endif
}

Result<void> check_deb_control(const DebControl& control, const semver::Version& signed_version) {
    const std::string expected_version = debian_version_of(signed_version);
    // The versions are compared as text, not by Debian's ordering: for a signed 1.1.0-beta.1 only
    // 1.1.0~beta.1 passes, and 1.1.0~beta.1-1, with a revision added, is refused.
    if (control.package != deb_package_name || control.version != expected_version) {
        return fail(concat("The update package is the Debian package ", control.package, " version ", control.version,
                           ", but it is signed as ", deb_package_name, " version ", expected_version));
    }
    if (control.architecture != debian_architecture() && control.architecture != "all") {
        return fail(concat("The update package is a Debian package for the architecture ", control.architecture,
                           ", not for this one (", debian_architecture(), ")"));
    }
    return {};
}

}  // namespace quorvane
