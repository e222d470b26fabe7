// The core of the page bridge: the page-side call function, reading the
// messages that pages send, the access check, and routing to the page command
// table or to a service.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/access_policy.hpp"
#include "page/page_call.hpp"
#include "quorvane/platform/types.hpp"
#include "shell/app.hpp"

namespace quorvane {

// Defines `window.quorvaneInvoke(command, args)` in every frame. In a top
// frame it sends the command with its arguments and returns a promise of the
// answer, rejected with the error text. A subframe's own call function
// rejects every call with the access policy's refusal; a subframe of the top
// page's origin can still use its parent's, with the top page's rights (it
// can script its parent anyway), and one of another origin cannot.
std::string page_bridge_script();

// The services' page scripts, for top frames of the window labelled
// `window_label`, with what the access policy admits there known at load
// (admission_script.hpp).
std::vector<std::string> page_scripts(const std::vector<Service>& services, const AccessPolicy& policy,
                                      std::string_view window_label);

// True when the shell serves `url` itself from its embedded page store.
bool is_local_address(std::string_view url);

// Serves the embedded page store; "/" stands for "/index.html".
std::optional<platform::EmbeddedResponse> serve_embedded_page(const Configuration& config, const std::string& path);

// Handles one message from a page: reads it, asks the access policy, and
// routes an admitted call; every outcome is answered through the message's
// reply, exactly once.
void on_page_message(const AppHandle& app, platform::PageMessage message);

}  // namespace quorvane
