// Verifying a downloaded update package against the configured public key.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/support/result.hpp"

namespace quorvane {

// `pubkey` and `signature` are the base64 texts of a minisign public key
// file and signature file (the "pubkey" setting and the manifest's
// "signature"). Fails with the base64 decoder's text, the not-UTF-8 text,
// or the minisign reader's and verifier's texts.
Result<void> verify_update_package(std::string_view pubkey, std::string_view signature,
                                   std::span<const std::uint8_t> package);

}  // namespace quorvane
