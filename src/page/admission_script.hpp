// What a page's scripts may know at load without asking the shell: whether
// the access policy admits a command from the page, decided in the page by
// an expression that mirrors the policy's direct origin comparison
// (access/origin_match.hpp) for one window.
#pragma once

#include <string>
#include <string_view>

#include "access/access_policy.hpp"

namespace quorvane {

// A script expression, true only when check_access would admit `command`
// from the page that evaluates it, at its own address (`location.href`), in
// the window labelled `window_label`; false wherever that is not certain (a
// refusal that could apply, a pattern without a direct form, an address
// component that is not plain ASCII or is too long): a page for which it is
// false asks the shell, as any page could.
std::string admitted_at_load_expression(const AccessPolicy& policy, std::string_view command,
                                        std::string_view window_label);

// A page script with every "/*{admits:<full command name>}*/false" in it
// replaced by admitted_at_load_expression for that command and window.
std::string with_admission_known(std::string script, const AccessPolicy& policy, std::string_view window_label);

}  // namespace quorvane
