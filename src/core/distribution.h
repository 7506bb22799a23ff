#pragma once
// Which build runs: the direct build, or the sandboxed store build (any
// sandbox that marks itself through "APP_SANDBOX_CONTAINER_ID" or Flatpak).
#include <QString>
#include <functional>
#include <optional>

namespace tw {

enum class Distribution { Direct, Store };

QString rawValue(Distribution d);  // "direct", "store"
std::optional<Distribution> distributionFromRaw(const QString& raw);

// Decided from the environment given by `env` (a variable's value, empty
// when unset): store when "APP_SANDBOX_CONTAINER_ID" or "FLATPAK_ID" holds
// a non-empty value.
Distribution detectDistribution(const std::function<QString(const char*)>& env);
// The process's build, fixed at first use.
Distribution currentDistribution();

} // namespace tw
