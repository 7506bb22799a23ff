/*
 * Supplies the build string, clock arithmetic and outcome counting that receipts are filled from.
 */
#include "diagnostics/use_receipts.h"

#include <QDateTime>
#include <cmath>

namespace tw {

namespace {
// Outer empty means no override; a set outer with an empty inner makes build() report none.
std::optional<std::optional<QString>> gBuildOverride;
} // namespace

std::optional<QString> UseReceipts::build() {
    if (gBuildOverride) return *gBuildOverride;
#ifdef TW_VERSION
    return QStringLiteral(TW_VERSION);
#else
    return std::nullopt;
#endif
}

void UseReceipts::setBuildForTesting(std::optional<std::optional<QString>> b) { gBuildOverride = std::move(b); }

double UseReceipts::nowSince1970() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

int64_t UseReceipts::msBetween(double fromSeconds, double toSeconds) {
    // Cuts toward zero: 1.2346 s gives 1234, and a clock set back gives a negative result.
    return static_cast<int64_t>(std::trunc((toSeconds - fromSeconds) * 1000.0));
}

void EditorUseRecord::did(const QString& word) {
    if (word == QLatin1String("copied")) ++copies;
    else if (word == QLatin1String("saved")) ++saves;
    else if (word == QLatin1String("pinned")) ++pins;
    else return;
    // The latest counted word wins.
    outcome = word;
}

void EditorUseRecord::setSeconds(double s) { seconds = std::round(s * 10.0) / 10.0; }

} // namespace tw
