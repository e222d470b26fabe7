// The access policy's build-time compiler: turns the definition written in
// config/access-policy.json (a catalogue of permission sets and the
// capabilities that name permissions from it) into the grant and refusal
// tables that the executable embeds. Used by the configuration generator and
// the tests; the shipped shell only reads the tables back.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "access/access_policy.hpp"
#include "quorvane/support/result.hpp"

namespace quorvane {

// The permission set holding the application's own commands. Its commands have
// no prefix, and a capability names its permissions by bare identifier.
inline constexpr std::string_view app_permission_set = "__app-acl__";

// What compile_access_policy() replaces with the maker's domain (host[:port]).
inline constexpr std::string_view maker_domain_placeholder = "${makerDomain}";

// Compiles the policy definition (the parsed config/access-policy.json) into
// grant and refusal tables. Every "${makerDomain}" in a capability's remote URL
// patterns is replaced by `maker_domain` here, so the definition is passed as
// written; a definition already substituted works the same. Errors name the
// offending set, permission, capability or pattern.
Result<AccessTables> compile_access_policy(const nlohmann::json& definition, std::string_view maker_domain);

// The full command name of `command` in permission set `set`: plain for the
// application's own set, "plugin:X|command" for "core:X" and for service X.
std::string full_command_name(std::string_view set, std::string_view command);

// The tables as the executable embeds them; access_tables_from_json() reads
// them back: access_tables_from_json(access_tables_to_json(t)) == t.
nlohmann::json access_tables_to_json(const AccessTables& tables);

}  // namespace quorvane
