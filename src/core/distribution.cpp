/*
 * Tells the store build from the direct one by environment variables, and maps both to and from
 * text. Detection takes its lookup as a parameter, so it works on any environment;
 * currentDistribution feeds it the real one once, and later changes have no effect.
 */
#include "core/distribution.h"

#include <QtGlobal>

namespace tw {

QString rawValue(Distribution d) {
    return d == Distribution::Store ? QStringLiteral("store") : QStringLiteral("direct");
}

std::optional<Distribution> distributionFromRaw(const QString& raw) {
    if (raw == QLatin1String("direct")) return Distribution::Direct;
    if (raw == QLatin1String("store")) return Distribution::Store;
    return std::nullopt;
}

Distribution detectDistribution(const std::function<QString(const char*)>& env) {
    if (!env("APP_SANDBOX_CONTAINER_ID").isEmpty()) return Distribution::Store;
    if (!env("FLATPAK_ID").isEmpty()) return Distribution::Store;
    return Distribution::Direct;
}

Distribution currentDistribution() {
    static const Distribution current =
        detectDistribution([](const char* name) { return qEnvironmentVariable(name); });
    return current;
}

} // namespace tw
