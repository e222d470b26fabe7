// Focused behaviour of quorvane::url beyond the conformance data: origins,
// setters, error texts, host parsing (domain to ASCII included), UTF-8
// handling, and re-parsing of serialised URLs.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quorvane/url/url.hpp"

namespace {

namespace url = quorvane::url;

url::Url must_parse(std::string_view input) {
    auto parsed = url::parse(input);
    EXPECT_TRUE(parsed.has_value()) << input << ": " << (parsed ? "" : parsed.error());
    return parsed.value_or(url::Url{});
}

url::Origin origin(std::string_view input) { return url::origin_of(must_parse(input)); }

// --- Origins -----------------------------------------------------------------

TEST(Origin, ExplicitDefaultPortIsTheSameOriginAsNoPort) {
    EXPECT_TRUE(url::same_origin(origin("http://example.com:80/a"), origin("http://EXAMPLE.com/b")));
    EXPECT_TRUE(url::same_origin(origin("wss://h:443"), origin("wss://h")));
    EXPECT_EQ(origin("https://example.com:443/").serialize(), "https://example.com");
    // A hand-built record that spells out the default port.
    url::Url manual = must_parse("http://example.com/");
    manual.port = 80;
    EXPECT_TRUE(url::same_origin(url::origin_of(manual), origin("http://example.com/")));
}

TEST(Origin, DifferingSchemeHostOrPortIsCrossOrigin) {
    const auto base = origin("https://example.com/");
    EXPECT_FALSE(url::same_origin(base, origin("http://example.com/")));
    EXPECT_FALSE(url::same_origin(base, origin("https://www.example.com/")));
    EXPECT_FALSE(url::same_origin(base, origin("https://example.com:8443/")));
    EXPECT_EQ(origin("https://example.com:8443/").serialize(), "https://example.com:8443");
}

TEST(Origin, OpaqueOriginEqualsNothingNotEvenItself) {
    for (const char* input :
         {"data:text/plain,x", "file:///etc/hosts", "sc://host/", "blob:ftp://host/x", "blob:nothing"}) {
        const auto opaque = origin(input);
        EXPECT_TRUE(opaque.opaque) << input;
        EXPECT_EQ(opaque.serialize(), "null") << input;
        EXPECT_FALSE(url::same_origin(opaque, opaque)) << input;
        EXPECT_FALSE(url::same_origin(opaque, origin(input))) << input;
    }
}

TEST(Origin, BlobTakesTheOriginOfItsHttpUrl) {
    EXPECT_EQ(origin("blob:https://example.com:443/uuid").serialize(), "https://example.com");
    EXPECT_EQ(origin("blob:http://h:8080/x").serialize(), "http://h:8080");
    EXPECT_TRUE(url::same_origin(origin("blob:https://a.test/x"), origin("https://a.test/")));
}

// --- Setters -----------------------------------------------------------------

struct SetterCase {
    const char* href;
    bool (*setter)(url::Url&, std::string_view);
    const char* name;
    const char* value;
    bool accepted;
    const char* expected;
};

// What the setters' return value says (setters_tests.json checks what they
// leave behind): false when the parser rejected the value, which may still
// have applied what came before the rejection; true when the value was
// taken or, as the URL API does, ignored.
TEST(Setters, ReturnWhetherTheValueWasTaken) {
    const SetterCase cases[] = {
        // Rejected after the hostname was applied.
        {"http://example.net/path", url::set_host, "host", "example.com:99999", false, "http://example.com/path"},
        {"http://a/", url::set_host, "host", "", false, "http://a/"},
        {"http://a/", url::set_host, "host", "b c", false, "http://a/"},
        {"http://example.net:8080/path", url::set_hostname, "hostname", "example.com:8080", false,
         "http://example.net:8080/path"},
        {"http://a/", url::set_protocol, "protocol", "1x", false, "http://a/"},
        {"http://a:81/", url::set_port, "port", "99999", false, "http://a:81/"},
        {"http://a/", url::set_href, "href", "not a url", false, "http://a/"},
        // Taken.
        {"sc://a/p", url::set_host, "host", "", true, "sc:///p"},
        {"http://a/", url::set_port, "port", "8080abc", true, "http://a:8080/"},
        {"http://a/", url::set_href, "href", "https://b/c", true, "https://b/c"},
        // Ignored, as the URL API ignores them.
        {"mailto:x", url::set_host, "host", "h", true, "mailto:x"},
        {"http://a/", url::set_protocol, "protocol", "foo", true, "http://a/"},
        {"file:///p", url::set_port, "port", "1", true, "file:///p"},
        {"file:///p", url::set_username, "username", "x", true, "file:///p"},
        {"sc:opaque", url::set_pathname, "pathname", "/x", true, "sc:opaque"},
    };
    for (const auto& test : cases) {
        url::Url target = must_parse(test.href);
        EXPECT_EQ(test.setter(target, test.value), test.accepted)
            << test.name << " = " << test.value << " on " << test.href;
        EXPECT_EQ(target.href(), test.expected) << test.name << " = " << test.value << " on " << test.href;
    }
}

// --- Error texts -------------------------------------------------------------

struct ErrorCase {
    const char* input;
    const char* base;  // nullptr: none
    const char* error;
};

TEST(Errors, EachFailureHasItsText) {
    const ErrorCase cases[] = {
        {"http://", nullptr, "empty host"},
        {"http://user@/path", nullptr, "empty host"},
        {"http://:80/", nullptr, "empty host"},
        {"http://%C2%AD/", nullptr, "empty host"},
        {"http://a:65536/", nullptr, "invalid port number"},
        {"http://a:8x/", nullptr, "invalid port number"},
        {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
        {"http://0x100000000/", nullptr, "invalid IPv4 address"},
        {"http://example.09/", nullptr, "invalid IPv4 address"},
        {"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
        {"http://[::1/", nullptr, "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
        {"http://[::1.2.3]/", nullptr, "invalid IPv6 address"},
        {"http://a<b/", nullptr, "invalid domain character"},
        {"http://a%25b/", nullptr, "invalid domain character"},
        {"http://\xEF\xBC\x9C/", nullptr, "invalid domain character"},  // U+FF1C maps to "<"
        {"sc://a b/", nullptr, "invalid domain character"},
        {"http://%ff/", nullptr, "invalid international domain name"},
        {"http://xn--a.\xC3\x9F/", nullptr, "invalid international domain name"},  // "xn--a.ß": Punycode checked
        {"http://\xE2\x80\x8C/", nullptr, "invalid international domain name"},    // lone U+200C
        {"/path", nullptr, "relative URL without a base"},
        {"", nullptr, "relative URL without a base"},
        {"/path", "mailto:x", "relative URL with a cannot-be-a-base base"},
        {"x", "http://", "empty host"},  // the base's own failure
    };
    for (const auto& test : cases) {
        const auto result =
            test.base == nullptr ? url::parse(test.input) : url::parse(test.input, std::string_view(test.base));
        ASSERT_FALSE(result.has_value()) << test.input << " parsed as " << result->href();
        EXPECT_EQ(result.error(), test.error) << test.input;
    }
}

TEST(Errors, InputOver4GiBIsRefusedUnread) {
    // Reserved, never touched: the length alone must decide.
    const std::size_t size = (std::size_t{1} << 32) + 1;
    void* memory = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    const std::string_view huge(static_cast<const char*>(memory), size);
    const auto result = url::parse(huge);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "URLs more than 4 GB are not supported");
    EXPECT_EQ(url::parse(huge, std::string_view("http://a/")).error(), "URLs more than 4 GB are not supported");
    munmap(memory, size);
}

// --- Host parsing ------------------------------------------------------------

struct HostCase {
    const char* input;
    bool opaque;
    const char* expected;  // serialised host, or the error text
    bool ok;
};

TEST(HostParsing, AddressesDomainsAndOpaqueHosts) {
    const std::string long_label(70, 'a');
    const HostCase cases[] = {
        // IPv4 number forms.
        {"0x7f.1", false, "127.0.0.1", true},
        {"0300.0250.0.1", false, "192.168.0.1", true},
        {"3232235521", false, "192.168.0.1", true},
        {"1.2.3.4.", false, "1.2.3.4", true},
        {"192.168.257", false, "192.168.1.1", true},
        {"0x", false, "0.0.0.0", true},
        {"1.0x", false, "1.0.0.0", true},
        {"256.1.1.1", false, "invalid IPv4 address", false},
        {"1.2.3.09", false, "invalid IPv4 address", false},
        {"0x1.1.1.1.1", false, "invalid IPv4 address", false},
        {"99999999999999999999999", false, "invalid IPv4 address", false},
        {"1.2.3.4x", false, "1.2.3.4x", true},  // does not end in a number
        // IPv6: compression, embedded IPv4, canonical form.
        {"[0:0:0:0:0:0:0:1]", false, "[::1]", true},
        {"[1:0:0:2:0:0:0:3]", false, "[1:0:0:2::3]", true},
        {"[1:0:0:2:0:0:3:4]", false, "[1::2:0:0:3:4]", true},
        {"[::ffff:192.168.0.1]", false, "[::ffff:c0a8:1]", true},
        {"[ABCD::]", false, "[abcd::]", true},
        {"[::1:2:3:4:5:6:7:8]", false, "invalid IPv6 address", false},
        {"[::1.2.3.04]", false, "invalid IPv6 address", false},
        {"[:1]", false, "invalid IPv6 address", false},
        {"[]", false, "invalid IPv6 address", false},
        {"[", false, "invalid IPv6 address", false},
        // Domains: ASCII fast path, UTS #46 mapping, percent-decoding.
        {"ExAmPlE.CoM", false, "example.com", true},
        {"a..b.", false, "a..b.", true},
        {"%65xample.com", false, "example.com", true},
        {"\xEF\xBD\x81\xE3\x80\x82"
         "b",
         false, "a.b", true},  // fullwidth a, ideographic full stop
        {"XN--4CA.de", false, "xn--4ca.de", true},
        {"xn--a", false, "xn--a", true},                                        // all ASCII: only lower-cased
        {"xn--a.\xC3\xA4", false, "invalid international domain name", false},  // not all ASCII: validated
        {"<\xC2\xAD\xCC\xB8", false, "xn--gdh", true},  // "<", ignored U+00AD, U+0338 compose to U+226E
        {"a<\xC3\xA4", false, "invalid domain character", false},
        {"\xE1\xBA\x9E.de", false, "xn--zca.de", true},  // U+1E9E maps to U+00DF (Unicode 15.1 on)
        {"look\xD6\xBEout", false, "invalid international domain name", false},  // U+05BE: right-to-left
        // What UTS #46 with the URL Standard's flags keeps and IDNA2008
        // refuses (checked against Punycode computed elsewhere).
        {"\xE2\x98\x83", false, "xn--n3h", true},  // U+2603: valid in UTS #46, DISALLOWED in IDNA2008
        {"a\xC2\xB7"
         "b",
         false, "xn--ab-0ea", true},                    // U+00B7 outside IDNA2008's CONTEXTO rule
        {"\xC3\xA4_b", false, "xn--_b-uia", true},      // STD3 punctuation next to non-ASCII
        {"-\xC3\xA4-", false, "xn-----via", true},      // hyphens at both ends
        {"ab--\xC3\xA4", false, "xn--ab---ooa", true},  // hyphens in the third and fourth place
        {"xn--xn---ooa", false, "xn--xn---ooa", true},  // all ASCII, though it decodes to "xn--..."
        {"xn--\xC3\xA4", false, "invalid international domain name", false},
        // U+034F is ignored, leaving "xn--xn--ssffl": an A-label that decodes
        // to a label starting with "xn--", whose Latin and Syriac mix also
        // breaks the Bidi Rule (found by fuzzing).
        {"x\xCD\x8F"
         "n--xn--ssffl",
         false, "invalid international domain name", false},
        // Forbidden code points.
        {"a^b", false, "invalid domain character", false},
        {"a%00b", false, "invalid domain character", false},
        {"", false, "empty host", false},
        // Opaque hosts keep their case and encode only C0 controls and non-ASCII.
        {"ExAmPle%41", true, "ExAmPle%41", true},
        {"\xC3\xA4", true, "%C3%A4", true},
        {"a|b", true, "invalid domain character", false},
        {"", true, "", true},
    };
    for (const auto& test : cases) {
        const auto result = url::parse_host(test.input, test.opaque);
        if (test.ok) {
            EXPECT_EQ(result.value_or("<" + (result ? std::string() : result.error()) + ">"), test.expected)
                << test.input;
        } else {
            EXPECT_EQ(result ? "<parsed " + *result + ">" : result.error(), test.expected) << test.input;
        }
    }
    // VerifyDnsLength is off: a label longer than 63 octets stays valid.
    const auto long_result = url::parse_host(long_label + "\xC3\xA4", false);
    EXPECT_EQ(long_result.value_or(""), "xn--" + long_label + "-43f");
}

// --- UTF-8 -------------------------------------------------------------------

TEST(Utf8, InvalidSequencesReadAsReplacementCharacter) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://a/\xFF", "/%EF%BF%BD"},
        {"http://a/\xC3", "/%EF%BF%BD"},                                         // truncated at the end
        {"http://a/\xE2\x82x", "/%EF%BF%BDx"},                                   // truncated: one U+FFFD, then x
        {"http://a/\xC0\xAF", "/%EF%BF%BD%EF%BF%BD"},                            // overlong: each byte
        {"http://a/\xED\xA0\x80", "/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},               // surrogate
        {"http://a/\xF4\x90\x80\x80", "/%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // above U+10FFFF
        {"http://a/\xF0\x9F\x98\x80", "/%F0%9F%98%80"},                          // valid four-byte sequence
    };
    for (const auto& [input, pathname] : cases) EXPECT_EQ(must_parse(input).pathname(), pathname) << input;
    EXPECT_EQ(must_parse("http://a/?\xFF#\xFF").href(), "http://a/?%EF%BF%BD#%EF%BF%BD");
}

// --- Re-parsing --------------------------------------------------------------

TEST(Reparsing, SerialisedHrefParsesToItself) {
    // Serialisations that need care to read back the same (urltestdata.json's
    // hrefs are checked the same way by its own test).
    const char* hrefs[] = {
        "web+demo:/.//not-a-host/", "file:///C|/x/../..", "sc:\\../",      "http://[::1]:8080/%2e%2E/a?b#c",
        "non-special:/.//p",        "blob:https://a/b",   "sc:opaque  ?q", "sc:opaque \t #f"};
    for (const char* href : hrefs) {
        const auto first = url::parse(href);
        ASSERT_TRUE(first.has_value()) << href;
        const auto second = url::parse(first->href());
        ASSERT_TRUE(second.has_value()) << first->href();
        EXPECT_EQ(second->href(), first->href()) << href;
    }
}

}  // namespace
