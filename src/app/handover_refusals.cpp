/*
 * Adds up pictures left unopened over calls that come close together and tells the sum in one
 * notice. add() keeps the count and its cause and starts a one-shot timer, whose timeout runs
 * tell(). Telling does not clear the count, so a later refusal in the same burst tells a larger
 * total.
 */
#include "app/handover_refusals.h"

#include "app/user_msg.h"

#include <QTimer>

namespace tw {

HandOverRefusals::HandOverRefusals(int perHandOver, int openEditors, QObject* parent)
    : QObject(parent), perHandOver_(perHandOver), openEditors_(openEditors), gather_(new QTimer(this)) {
    gather_->setSingleShot(true);
    gather_->setInterval(kGatherMs);
    connect(gather_, &QTimer::timeout, this, &HandOverRefusals::tell);
}

void HandOverRefusals::add(int leftByHandOver, int leftByOpenEditors) {
    const int left = leftByHandOver + leftByOpenEditors;
    if (left <= 0) return;
    const bool atEditorBound = leftByOpenEditors > 0;
    // Long after the last refusal, or for another cause, a new burst
    // begins, counted from nothing.
    if (!sinceLast_.isValid() || sinceLast_.elapsed() > kBurstGapMs || atEditorBound != atEditorBound_) left_ = 0;
    // Restarted at each refusal, so the gap runs from the last one. Three pictures at 0 ms and two
    // at 100 ms are told as 5 at about 250 ms; one more at 2000 ms is told as 6.
    sinceLast_.start();
    atEditorBound_ = atEditorBound;
    left_ += left;
    // The first of a few close hand-overs starts the wait; the others join it.
    if (!gather_->isActive()) gather_->start();
}

void HandOverRefusals::tell() {
    if (left_ == 0) return;
    const int left = left_;
    const auto pictures = [left](const QString& more) {
        return left == 1 ? QStringLiteral("1 %1picture was not opened").arg(more)
                         : QStringLiteral("%1 %2pictures were not opened").arg(left).arg(more);
    };
    if (atEditorBound_)
        UserMsg::notice(QStringLiteral("%1 editors are open").arg(openEditors_),
                        pictures(QString()) + QStringLiteral(". Close an editor to open another."));
    else
        UserMsg::notice(QStringLiteral("Too many pictures at once"),
                        pictures(QStringLiteral("more ")) +
                            QStringLiteral(": one hand-over opens at most %1.").arg(perHandOver_));
}

} // namespace tw
