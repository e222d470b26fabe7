// Host code point classes shared by the host parser and the URL parser.
#pragma once

namespace quorvane::url::detail {

bool is_forbidden_host_code_point(char32_t c);
bool is_forbidden_domain_code_point(char32_t c);

}  // namespace quorvane::url::detail
