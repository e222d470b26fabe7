// The basic URL parser's state machine. Each state is one member function
// named after the standard's state and follows its steps in order.
#include "parser.hpp"

#include <cstddef>
#include <cstdint>

#include "errors.hpp"
#include "percent_encoding.hpp"
#include "utf8.hpp"

namespace quorvane::url::detail {
namespace {

constexpr char32_t eof = 0xFFFFFFFF;  // outside Unicode: the EOF code point

// How a state ends its step: next lets run() move on by one code point, stop ends the whole parse
// as a success. Failure is the error side of Step, so it needs no third value.
enum class Flow { next, stop };
using Step = expected<Flow, std::string>;

unexpected<std::string> fail(std::string_view text) { return unexpected(std::string(text)); }

bool is_ascii_alpha(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
// The cast keeps just the low eight bits, so a result is meaningful for ASCII, or for byte values
// that are merely compared with each other. The parser calls it on letters and scheme characters
// it has already tested.
char ascii_lower(char32_t c) { return static_cast<char>(c >= U'A' && c <= U'Z' ? c + 0x20 : c); }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The path state does not decode percent escapes, so a dot written as "%2e" or "%2E" reaches this
// test in that spelling and has to be matched as text.
bool is_single_dot_segment(std::string_view segment) {
    return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
    return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
           equals_ignoring_ascii_case(segment, "%2e.") || equals_ignoring_ascii_case(segment, "%2e%2e");
}

// Accepts "C|" as well as "C:". The path state rewrites the bar to a colon when it stores the
// segment, so stored drive letters can be tested with the stricter function below.
bool is_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) &&
           (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
    return is_windows_drive_letter(text) && text[1] == ':';
}

// Whether the code points start with a Windows drive letter that is either
// the whole string or followed by "/", "\", "?" or "#".
bool starts_with_windows_drive_letter(std::u32string_view text) {
    if (text.size() < 2 || !is_ascii_alpha(text[0]) || (text[1] != U':' && text[1] != U'|')) return false;
    if (text.size() == 2) return true;
    const char32_t third = text[2];
    return third == U'/' || third == U'\\' || third == U'?' || third == U'#';
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
    if (!url.path.empty()) url.path.pop_back();
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). The authority state needs
// this because its buffer holds bytes while the pointer counts code points: "é" is two bytes but
// one step back.
std::size_t code_point_count(std::string_view utf8) {
    std::size_t count = 0;
    for (char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// The input as the parser sees it: trimmed (fresh parses only), without tabs
// and newlines, decoded to code points.
std::u32string prepare_input(std::string_view input, bool trim) {
    // Trimming bytes before decoding cannot cut into a multi-byte character, as the bytes of such
    // a sequence are 0x80 or above. With a state override this is skipped, so a setter's leading
    // and trailing spaces reach the state functions.
    if (trim) {
        while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
        while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
    }
    std::string cleaned;
    cleaned.reserve(input.size());
    for (char c : input) {
        if (!is_tab_or_newline(c)) cleaned.push_back(c);
    }
    return decode_utf8(cleaned);
}

// One parse in progress. Each state function looks at the code point under the pointer and either
// consumes it or decrements the pointer, so that the next state sees it again after run()
// advances. url and base are borrowed and must outlive the machine; url is written as the parse
// goes, so an error can leave it partly changed.
struct Machine {
    std::u32string input;
    // An index into input in code points. It is signed because stepping back from the first code
    // point gives -1, which the increment in run() turns into 0.
    std::ptrdiff_t pointer = 0;
    Url& url;
    const Url* base;
    // When set, parsing starts in this state and edits an existing URL. Many branches then stop
    // early or refuse a change instead of moving on to the next component.
    std::optional<State> state_override;
    State state;
    // UTF-8 text gathered by the current state. It has to be empty when a state hands over to
    // another, except where the file host state passes a drive letter on to the path state.
    std::string buffer;
    bool at_sign_seen = false;
    // While this is set, a colon belongs to a bracketed address such as "[::1]" and does not start
    // a port.
    bool inside_brackets = false;
    // Set at the first colon of the userinfo. From then on text goes to the password, even when a
    // further "@" turns up.
    bool password_token_seen = false;

    Machine(std::u32string in, Url& target, const Url* base_url, std::optional<State> override_state)
        : input(std::move(in)),
          url(target),
          base(base_url),
          state_override(override_state),
          state(override_state.value_or(State::scheme_start)) {}

    // Yields eof for a pointer outside the input on either side, so states can test for the end
    // like for another code point.
    char32_t c() const {
        return pointer >= 0 && static_cast<std::size_t>(pointer) < input.size()
                   ? input[static_cast<std::size_t>(pointer)]
                   : eof;
    }
    // What follows the current code point. The bounds test matters at the end of input, where
    // start is size + 1 and substr would throw.
    std::u32string_view remaining() const {
        const auto start = static_cast<std::size_t>(pointer + 1);
        return start <= input.size() ? std::u32string_view(input).substr(start) : std::u32string_view();
    }
    std::u32string_view from_pointer() const {
        const auto start = static_cast<std::size_t>(pointer);
        return start <= input.size() ? std::u32string_view(input).substr(start) : std::u32string_view();
    }
    bool at_eof() const { return c() == eof; }
    bool is_special() const { return url.is_special(); }
    // "/", or "\" in a special URL: ends a path segment or the authority.
    bool is_slash(char32_t ch) const { return ch == U'/' || (is_special() && ch == U'\\'); }

    expected<void, std::string> run() {
        while (true) {
            auto step = dispatch();
            if (!step) return unexpected(std::move(step.error()));
            if (*step == Flow::stop) return {};
            if (pointer >= static_cast<std::ptrdiff_t>(input.size())) return {};
            ++pointer;
        }
    }

    Step dispatch() {
        switch (state) {
            case State::scheme_start:
                return scheme_start_state();
            case State::scheme:
                return scheme_state();
            case State::no_scheme:
                return no_scheme_state();
            case State::special_relative_or_authority:
                return special_relative_or_authority_state();
            case State::path_or_authority:
                return path_or_authority_state();
            case State::relative:
                return relative_state();
            case State::relative_slash:
                return relative_slash_state();
            case State::special_authority_slashes:
                return special_authority_slashes_state();
            case State::special_authority_ignore_slashes:
                return special_authority_ignore_slashes_state();
            case State::authority:
                return authority_state();
            case State::host:
            case State::hostname:
                return host_state();
            case State::port:
                return port_state();
            case State::file:
                return file_state();
            case State::file_slash:
                return file_slash_state();
            case State::file_host:
                return file_host_state();
            case State::path_start:
                return path_start_state();
            case State::path:
                return path_state();
            case State::opaque_path:
                return opaque_path_state();
            case State::query:
                return query_state();
            case State::fragment:
                return fragment_state();
        }
        return fail(errors::value_not_applied);
    }

    // Without an override, a first character that is not a letter means there is no scheme, and
    // the same character is read again by the next state. With one, there is nothing to fall back
    // on, so it fails.
    Step scheme_start_state() {
        if (is_ascii_alpha(c())) {
            buffer.push_back(ascii_lower(c()));
            state = State::scheme;
        } else if (!state_override) {
            state = State::no_scheme;
            --pointer;
        } else {
            return fail(errors::invalid_scheme);
        }
        return Flow::next;
    }

    Step scheme_state() {
        const char32_t ch = c();
        if (is_ascii_alphanumeric(ch) || ch == U'+' || ch == U'-' || ch == U'.') {
            buffer.push_back(ascii_lower(ch));
            return Flow::next;
        }
        if (ch == U':') {
            if (state_override) {
                // Scheme changes that would leave an inconsistent record are ignored: between
                // special and non-special, to file while credentials or a port are present, or
                // away from file with an empty host. Returning stop reports success with the URL
                // unchanged.
                if (url.is_special() != is_special_scheme(buffer)) return Flow::stop;
                if ((url.includes_credentials() || url.port) && buffer == "file") return Flow::stop;
                if (url.scheme == "file" && url.host && url.host->empty()) return Flow::stop;
            }
            url.scheme = buffer;
            if (state_override) {
                // The stored port may be the default of the new scheme: port 443 is kept for http
                // but has to go once the scheme becomes https.
                if (url.port && url.port == default_port(url.scheme)) url.port.reset();
                return Flow::stop;
            }
            buffer.clear();
            // These tests run from most to least specific. A special scheme equal to the base's
            // may still be a relative reference, as in "http:page", while another special scheme
            // must be followed by an authority.
            if (url.scheme == "file") {
                state = State::file;
            } else if (is_special() && base != nullptr && base->scheme == url.scheme) {
                state = State::special_relative_or_authority;
            } else if (is_special()) {
                state = State::special_authority_slashes;
            } else if (remaining().starts_with(U'/')) {
                state = State::path_or_authority;
                ++pointer;
            } else {
                // Must be set here, because the opaque path state dereferences the optional
                // without checking it.
                url.opaque_path = std::string();
                state = State::opaque_path;
            }
            return Flow::next;
        }
        if (!state_override) {
            // What looked like a scheme was not one: in "foo/bar" the letters before the slash are
            // path text. They are dropped from the buffer and read afresh from the start.
            buffer.clear();
            state = State::no_scheme;
            pointer = -1;  // start over from the first code point
            return Flow::next;
        }
        return fail(errors::invalid_scheme);
    }

    Step no_scheme_state() {
        // Without a scheme, everything depends on the base. An opaque path has no segments to
        // resolve against, so such a base accepts just a fragment, and the rest of the record is
        // copied from it.
        if (base == nullptr) return fail(errors::no_base);
        if (base->has_opaque_path() && c() != U'#') return fail(errors::opaque_base);
        if (base->has_opaque_path()) {
            url.scheme = base->scheme;
            url.opaque_path = base->opaque_path;
            url.path = base->path;
            url.query = base->query;
            url.fragment = std::string();
            state = State::fragment;
        } else {
            state = base->scheme != "file" ? State::relative : State::file;
            --pointer;
        }
        return Flow::next;
    }

    // Reached when the input names the same special scheme as the base. Two slashes begin a new
    // authority; otherwise the code point is read again as a relative reference.
    Step special_relative_or_authority_state() {
        if (c() == U'/' && remaining().starts_with(U'/')) {
            state = State::special_authority_ignore_slashes;
            ++pointer;
        } else {
            state = State::relative;
            --pointer;
        }
        return Flow::next;
    }

    // The first slash has been consumed already. A second one starts an authority; without it the
    // path state begins after the first slash, so "a:/b" gets the single segment "b".
    Step path_or_authority_state() {
        if (c() == U'/') {
            state = State::authority;
        } else {
            state = State::path;
            --pointer;
        }
        return Flow::next;
    }

    // Needs a non-null base, which both ways into this state ensure. The base's parts are copied
    // first and then replaced from the point where the input begins, so an empty input keeps the
    // base's path and query. The base's fragment is not copied.
    Step relative_state() {
        // Has to come before the backslash test, since is_special() looks at the scheme of the URL
        // being built.
        url.scheme = base->scheme;
        if (c() == U'/' || (is_special() && c() == U'\\')) {
            state = State::relative_slash;
            return Flow::next;
        }
        url.username = base->username;
        url.password = base->password;
        url.host = base->host;
        url.port = base->port;
        url.path = base->path;
        url.query = base->query;
        if (c() == U'?') {
            url.query = std::string();
            state = State::query;
        } else if (c() == U'#') {
            url.fragment = std::string();
            state = State::fragment;
        } else if (!at_eof()) {
            // A path in the input replaces the base's last segment and its query: "d" against
            // "/a/b/c" drops "c" and then adds "d", giving "/a/b/d".
            url.query.reset();
            shorten_path(url);
            state = State::path;
            --pointer;
        }
        return Flow::next;
    }

    Step relative_slash_state() {
        if (is_special() && (c() == U'/' || c() == U'\\')) {
            state = State::special_authority_ignore_slashes;
        } else if (c() == U'/') {
            state = State::authority;
        } else {
            // A single leading slash keeps the base's authority but not its path, which stays
            // empty here and is filled from the root.
            url.username = base->username;
            url.password = base->password;
            url.host = base->host;
            url.port = base->port;
            state = State::path;
            --pointer;
        }
        return Flow::next;
    }

    Step special_authority_slashes_state() {
        if (c() == U'/' && remaining().starts_with(U'/')) {
            ++pointer;
        } else {
            --pointer;
        }
        state = State::special_authority_ignore_slashes;
        return Flow::next;
    }

    Step special_authority_ignore_slashes_state() {
        if (c() != U'/' && c() != U'\\') {
            state = State::authority;
            --pointer;
        }
        return Flow::next;
    }

    // Text before an "@" is userinfo and text after it is the host, but which one is being read is
    // unknown until a delimiter appears. So the text is buffered, turned into credentials at each
    // "@", and at the end of the authority what is left is read again by the host state.
    Step authority_state() {
        const char32_t ch = c();
        if (ch == U'@') {
            // An earlier "@" turns out to be part of the userinfo, so it is put back in encoded
            // form. The userinfo set does not include "%", so "%40" is not encoded twice: "a@b@h"
            // gives the username "a%40b".
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            // The buffer holds UTF-8: percent-encoding it byte by byte is the
            // same as encoding each code point, as every set holds non-ASCII.
            std::size_t start = 0;
            while (start < buffer.size()) {
                if (buffer[start] == ':' && !password_token_seen) {
                    password_token_seen = true;
                    ++start;
                    continue;
                }
                // Before the first colon a slice ends at that colon; after it the slice is the
                // rest of the buffer. In "a:b:c" the first colon is dropped as the separator and
                // the second is data, giving username "a" and password "b%3Ac".
                const std::size_t colon = password_token_seen ? buffer.size() : buffer.find(':', start);
                const std::size_t end = colon == std::string::npos ? buffer.size() : colon;
                std::string& target = password_token_seen ? url.password : url.username;
                append_percent_encoded(target, std::string_view(buffer).substr(start, end - start),
                                       EncodeSet::userinfo);
                start = end;
            }
            buffer.clear();
        } else if (ch == eof || ch == U'/' || ch == U'?' || ch == U'#' || (is_special() && ch == U'\\')) {
            if (at_sign_seen && buffer.empty()) return fail(errors::empty_host);
            // Goes back to one before the buffered text, as run() then adds one. In "//u:p@h/" the
            // buffer is "h", so the pointer moves back two from the slash, to the "@", and the
            // host state starts at "h".
            pointer -= static_cast<std::ptrdiff_t>(code_point_count(buffer) + 1);
            buffer.clear();
            state = State::host;
        } else {
            append_utf8(buffer, ch);
        }
        return Flow::next;
    }

    // The host state and the hostname state.
    Step host_state() {
        const char32_t ch = c();
        // File hosts have rules of their own, such as "localhost" becoming empty, so a setter on a
        // file URL is sent to that state with the same code point.
        if (state_override && url.scheme == "file") {
            --pointer;
            state = State::file_host;
        } else if (ch == U':' && !inside_brackets) {
            if (buffer.empty()) return fail(errors::empty_host);
            // A hostname override must not carry a port, so "h:80" is refused before the host is
            // touched. With a host override, parsing goes on and also sets the port.
            if (state_override == State::hostname) return fail(errors::value_not_applied);
            auto host = parse_host(buffer, !is_special());
            if (!host) return unexpected(std::move(host.error()));
            url.host = std::move(*host);
            buffer.clear();
            state = State::port;
        } else if (ch == eof || ch == U'/' || ch == U'?' || ch == U'#' || (is_special() && ch == U'\\')) {
            // Leaves the delimiter for the path start state, which needs to tell "/", "?" and "#"
            // apart.
            --pointer;
            if (is_special() && buffer.empty()) return fail(errors::empty_host);
            // Non-special URLs may have an empty host, but a setter cannot blank it while
            // credentials or a port still depend on it.
            if (state_override && buffer.empty() && (url.includes_credentials() || url.port)) {
                return fail(errors::value_not_applied);
            }
            // The URL's host is replaced after parsing succeeds, so a host that fails to parse
            // leaves the old one in place.
            auto host = parse_host(buffer, !is_special());
            if (!host) return unexpected(std::move(host.error()));
            url.host = std::move(*host);
            buffer.clear();
            state = State::path_start;
            if (state_override) return Flow::stop;
        } else {
            if (ch == U'[') inside_brackets = true;
            if (ch == U']') inside_brackets = false;
            append_utf8(buffer, ch);
        }
        return Flow::next;
    }

    Step port_state() {
        const char32_t ch = c();
        if (is_ascii_digit(ch)) {
            buffer.push_back(static_cast<char>(ch));
            return Flow::next;
        }
        // With an override, the first non-digit ends the number instead of failing, so setting the
        // port to "80abc" uses 80.
        if (ch == eof || ch == U'/' || ch == U'?' || ch == U'#' || (is_special() && ch == U'\\') || state_override) {
            if (!buffer.empty()) {
                std::uint32_t port = 0;
                for (char digit : buffer) {
                    port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                    // Checked after each digit, which keeps the sum far below the 32-bit limit
                    // however many digits follow. "65536" fails at its last digit, while leading
                    // zeros do no harm.
                    if (port > 0xFFFF) return fail(errors::invalid_port);
                }
                if (default_port(url.scheme) == port)
                    url.port.reset();
                else
                    url.port = static_cast<std::uint16_t>(port);
                buffer.clear();
                if (state_override) return Flow::stop;
            }
            if (state_override) return fail(errors::invalid_port);
            state = State::path_start;
            --pointer;
            return Flow::next;
        }
        return fail(errors::invalid_port);
    }

    // Reached from "file:" or from a relative reference with a file base. The host starts out
    // empty but present, and is replaced when the base supplies one.
    Step file_state() {
        url.scheme = "file";
        url.host = std::string();
        if (c() == U'/' || c() == U'\\') {
            state = State::file_slash;
        } else if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            url.path = base->path;
            url.query = base->query;
            if (c() == U'?') {
                url.query = std::string();
                state = State::query;
            } else if (c() == U'#') {
                url.fragment = std::string();
                state = State::fragment;
            } else if (!at_eof()) {
                url.query.reset();
                if (!starts_with_windows_drive_letter(from_pointer()))
                    shorten_path(url);
                else
                    url.path.clear();
                state = State::path;
                --pointer;
            }
        } else {
            state = State::path;
            --pointer;
        }
        return Flow::next;
    }

    Step file_slash_state() {
        if (c() == U'/' || c() == U'\\') {
            state = State::file_host;
            return Flow::next;
        }
        if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0])) {
                url.path.push_back(base->path[0]);
            }
        }
        state = State::path;
        --pointer;
        return Flow::next;
    }

    Step file_host_state() {
        const char32_t ch = c();
        if (ch == eof || ch == U'/' || ch == U'\\' || ch == U'?' || ch == U'#') {
            --pointer;
            if (!state_override && is_windows_drive_letter(buffer)) {
                // Windows drive letter quirk: the buffer becomes the first
                // path segment, not a host.
                state = State::path;
            } else if (buffer.empty()) {
                url.host = std::string();
                if (state_override) return Flow::stop;
                state = State::path_start;
            } else {
                auto host = parse_host(buffer, !is_special());
                if (!host) return unexpected(std::move(host.error()));
                // An empty host and "localhost" mean the same in a file URL, so both forms are
                // stored as empty.
                if (*host == "localhost") host->clear();
                url.host = std::move(*host);
                if (state_override) return Flow::stop;
                buffer.clear();
                state = State::path_start;
            }
        } else {
            append_utf8(buffer, ch);
        }
        return Flow::next;
    }

    // Consumes one leading slash if there is one, so that it does not produce an empty first
    // segment. With an override, "?" and "#" are path text and go on to the path state, which
    // encodes them.
    Step path_start_state() {
        const char32_t ch = c();
        if (is_special()) {
            state = State::path;
            if (ch != U'/' && ch != U'\\') --pointer;
        } else if (!state_override && ch == U'?') {
            url.query = std::string();
            state = State::query;
        } else if (!state_override && ch == U'#') {
            url.fragment = std::string();
            state = State::fragment;
        } else if (ch != eof) {
            state = State::path;
            if (ch != U'/') --pointer;
        } else if (state_override && !url.host) {
            url.path.emplace_back();
        }
        return Flow::next;
    }

    // Collects one segment, already percent-encoded, until a slash or the end of the path, and
    // then resolves dot segments as they complete. The stored path therefore holds no "." or ".."
    // segments from the input.
    Step path_state() {
        const char32_t ch = c();
        if (ch == eof || is_slash(ch) || (!state_override && (ch == U'?' || ch == U'#'))) {
            if (is_double_dot_segment(buffer)) {
                shorten_path(url);
                // A dot segment that ends the path leaves a trailing slash, represented by an
                // empty segment: "/a/b/.." becomes "a" and "", serialised as "/a/". Followed by a
                // slash, it adds nothing.
                if (!is_slash(ch)) url.path.emplace_back();
            } else if (is_single_dot_segment(buffer) && !is_slash(ch)) {
                url.path.emplace_back();
            } else if (!is_single_dot_segment(buffer)) {
                // Just a first segment counts as a drive. "C|" gets here intact because the path
                // set does not encode the bar.
                if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
                url.path.push_back(std::move(buffer));
            }
            // Also needed after the move above, which leaves the buffer in an unspecified state.
            buffer.clear();
            if (ch == U'?') {
                url.query = std::string();
                state = State::query;
            }
            if (ch == U'#') {
                url.fragment = std::string();
                state = State::fragment;
            }
        } else {
            append_code_point(buffer, ch, EncodeSet::path);
        }
        return Flow::next;
    }

    Step opaque_path_state() {
        const char32_t ch = c();
        if (ch == U'?') {
            url.query = std::string();
            state = State::query;
        } else if (ch == U'#') {
            url.fragment = std::string();
            state = State::fragment;
        } else if (ch == U' ' && (remaining().starts_with(U'?') || remaining().starts_with(U'#'))) {
            // Encoded so that the space survives once the query or fragment
            // after it is removed (a trailing space would be stripped on
            // parsing the serialisation again).
            url.opaque_path->append("%20");
        } else if (ch != eof) {
            // This narrow set encodes controls and non-ASCII, so quotes, angle brackets and inner
            // spaces stay as written.
            append_code_point(*url.opaque_path, ch, EncodeSet::c0_control);
        }
        return Flow::next;
    }

    // Buffers the raw query and encodes it in one go at its end, adding to any query already in
    // the record. With an override "#" does not end the query and is encoded as "%23". Special
    // schemes also encode the apostrophe.
    Step query_state() {
        const char32_t ch = c();
        if ((!state_override && ch == U'#') || ch == eof) {
            const EncodeSet set = is_special() ? EncodeSet::special_query : EncodeSet::query;
            if (!url.query) url.query = std::string();
            append_percent_encoded(*url.query, buffer, set);
            buffer.clear();
            if (ch == U'#') {
                url.fragment = std::string();
                state = State::fragment;
            }
        } else {
            append_utf8(buffer, ch);
        }
        return Flow::next;
    }

    // Takes everything up to the end of input, encoding each code point as it comes. An empty
    // fragment stays present, because the states leading here have set it already.
    Step fragment_state() {
        if (!at_eof()) {
            if (!url.fragment) url.fragment = std::string();
            append_code_point(*url.fragment, c(), EncodeSet::fragment);
        }
        return Flow::next;
    }

    // Encoding works on bytes, so a non-ASCII code point becomes one escape per UTF-8 byte: U+00E9
    // turns into "%C3%A9".
    static void append_code_point(std::string& out, char32_t ch, EncodeSet set) {
        std::string utf8;
        append_utf8(utf8, ch);
        append_percent_encoded(out, utf8, set);
    }
};

}  // namespace

expected<void, std::string> basic_parse(std::string_view input, const Url* base, Url& url,
                                        std::optional<State> state_override) {
    Machine machine(prepare_input(input, !state_override), url, base, state_override);
    return machine.run();
}

}  // namespace quorvane::url::detail

namespace quorvane::url {
namespace {

constexpr std::size_t max_input_size = 0xFFFFFFFFu;

}  // namespace

// The length limit applies to the raw bytes, before trimming. The record is local, so the partial
// result of a failed parse is discarded.
expected<Url, std::string> parse(std::string_view input, const Url* base) {
    if (input.size() > max_input_size) return unexpected(std::string(errors::too_long));
    Url url;
    auto result = detail::basic_parse(input, base, url, std::nullopt);
    if (!result) return unexpected(std::move(result.error()));
    return url;
}

// The base is parsed first and must be valid even if the input is an absolute URL that would not
// use it. The parsed base lives until the inner call returns, which is as long as the pointer to
// it is needed.
expected<Url, std::string> parse(std::string_view input, std::string_view base) {
    if (input.size() > max_input_size) return unexpected(std::string(errors::too_long));
    auto base_url = parse(base);
    if (!base_url) return unexpected(std::move(base_url.error()));
    return parse(input, &*base_url);
}

}  // namespace quorvane::url
