// Verifying an update package against the public key: by the updater for
// the package it downloaded, and again by the privileged helper for the
// bytes it is handed.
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
// "signature"). Answers the signature's trusted comment, verified with the
// package. Fails with the base64 decoder's text, the not-UTF-8 text, or the
// minisign reader's and verifier's texts.
Result<std::string> verify_update_package(std::string_view pubkey, std::string_view signature,
                                          std::span<const std::uint8_t> package);

}  // namespace quorvane
