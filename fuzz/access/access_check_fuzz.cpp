// libFuzzer target for the access policy's check of page calls: the shipped
// policy (config/access-policy.json, compiled as the build does for the
// maker's domain quorvane.com) over arbitrary commands, labels and page
// addresses.
//
// Input layout: the first byte's lowest bit says whether the page is served
// from the shell's embedded store; the rest is split at 0x1F bytes into the
// command, the window label, the webview label and the page's address.
//
// Checks, besides the sanitizers' own: the check with its direct matcher and
// remembered verdicts decides every call as the reference check with the URL
// pattern library's general matcher does (the same grant entries, or the
// same refusal), and a refusal is the page's "Command <name> not allowed by
// ACL" text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "access/access_policy.hpp"
#include "access/compiler/access_compiler.hpp"

namespace {

const quorvane::AccessPolicy& shipped_policy() {
    static const quorvane::AccessPolicy policy = [] {
        std::ifstream in(QUORVANE_ACCESS_POLICY_FILE);
        const auto definition = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
        auto tables = quorvane::compile_access_policy(definition, "quorvane.com");
        if (!tables) std::abort();
        auto made = quorvane::make_access_policy(std::move(*tables));
        if (!made) std::abort();
        return std::move(*made);
    }();
    return policy;
}

std::string_view next_field(std::string_view& rest) {
    const std::size_t split = rest.find('\x1F');
    const std::string_view field = rest.substr(0, split);
    rest = split == std::string_view::npos ? std::string_view{} : rest.substr(split + 1);
    return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    quorvane::CallSite call;
    call.local = (data[0] & 1) != 0;
    call.command = next_field(rest);
    call.window = next_field(rest);
    call.webview = next_field(rest);
    call.url = rest;

    const auto& policy = shipped_policy();
    const auto checked = quorvane::check_access(policy, call);
    const auto reference = quorvane::check_access_by_reference(policy, call);
    if (checked.has_value() != reference.has_value()) std::abort();
    if (checked) {
        if (checked->empty() || *checked != *reference) std::abort();
    } else if (checked.error() != reference.error() || checked.error() != quorvane::not_allowed_by_acl(call.command)) {
        std::abort();
    }
    return 0;
}
