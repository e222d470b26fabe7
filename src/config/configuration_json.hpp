// Reading the per-application configuration file. The build-time generator and
// the start-up code share this reader, so a configuration that builds is one
// that materialises.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "config/configuration.hpp"
#include "quorvane/support/result.hpp"

namespace quorvane {

// Fills every field of `Configuration` that the configuration file holds
// (everything but the icon raster, the page store and the pinned certificate).
Result<Configuration> configuration_from_json(const nlohmann::json& document);

// Reads one window's settings; keys are camelCase and unknown keys are errors.
Result<platform::WindowSettings> window_settings_from_json(const nlohmann::json& object);

}  // namespace quorvane
