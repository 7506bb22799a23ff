#include "app/grab_keeping.h"

#include "system/failure_reason.h"
#include "system/log.h"

#include <QElapsedTimer>

#include <utility>

namespace tw {

KeptGrab::KeptGrab(PendingGrab record) : record_(std::make_shared<PendingGrab>(std::move(record))) {}

Result<KeptGrab> KeptGrab::keep(PendingGrab record, const QImage& pixels) {
    QElapsedTimer took;
    took.start();
    KeptGrab kept(std::move(record));
    if (Result<void> written = kept.record_->keepPixels(pixels); !written) {
        twLog.error("grab record not written: %{public}s", failureReason(written.error()));
        return fail(written.error());
    }
    twLog.info("grab kept: %dx%d in %lld ms", pixels.width(), pixels.height(), static_cast<long long>(took.elapsed()));
    return kept;
}

void KeptGrab::change(const std::function<void(PendingGrab&)>& change) {
    change(*record_);
    if (const Result<void> written = record_->write(); !written)
        twLog.error("grab record not written: %{public}s", failureReason(written.error()));
}

files::Choosing KeptGrab::naming(std::optional<QString> PendingGrab::*path,
                                 std::optional<files::FileIdentity> PendingGrab::*identity) {
    return [record = record_, path, identity](const QString& chosen, const files::FileIdentity& id) {
        (*record).*path = chosen;
        (*record).*identity = id;
        if (const Result<void> written = record->write(); !written)
            twLog.error("grab record not written: %{public}s", failureReason(written.error()));
    };
}

void KeptGrab::done() {
    record_->remove();
}

QString KeptGrab::failedTitle() {
    return QStringLiteral("Grabs not kept safe");
}

QString KeptGrab::failedText(const QString& why) {
    return QStringLiteral(
               "Tarnwick cannot keep grabs beside the History until they are stored (%1), so one cut short "
               "by a crash would be lost. Grabs are still copied and saved.")
        .arg(why);
}

} // namespace tw
