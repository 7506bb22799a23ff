#pragma once
// The frozen session: the overlay of the display under the pointer comes
// up at once, that display is grabbed first, the other displays' windows
// are built while it is grabbed, and each display is shown frozen as its
// picture arrives, or live where its grab fails. Without screen access, or
// when the first grab fails, the whole session runs live. Alongside, the
// taken-over displays are read again, and the overlay of a display taken
// over since the session began is dropped. Drives the controller's session
// from one task on the GUI thread.
#include "capture/frozen_grab.h"
#include "capture/overlay_desktop.h"

#include <QObject>
#include <QUuid>
#include <qcoro/qcorotask.h>
#include <memory>
#include <vector>

namespace tw {

class OverlayController;
struct OverlaySelection;

class OverlayFrozenSession : public QObject {
    Q_OBJECT
public:
    // Both must outlive this object.
    OverlayFrozenSession(OverlayController& controller, const OverlayDesktop& desktop);

    // Opens the session on the controller (nothing when one runs) and
    // starts freezing the displays; `prepared` pictures of the right size
    // spare their displays' grabs.
    void begin(PictureMap prepared, std::function<void(const OverlaySelection&)> completion,
               std::function<void()> onCancel);
    // Drops the overlay of displays taken over since `used` was read.
    void reconcileTakenOver(const DisplayIDSet& used, const DisplayIDSet& fresh);
    // The session ended: its grabs' results are no longer wanted.
    void cancel();

    // The session's grabs are still under way.
    bool captureTaskRunning() const { return captureTask_ != nullptr; }
    // The windows of the displays other than the pointer's exist.
    bool otherWindowsBuilt() const { return otherWindowsBuilt_; }

private:
    bool stillRunning(const QUuid& id, const FrozenGrab::CancelFlag& flag) const;
    void startLive(const std::vector<OverlayScreen>& usable);
    void liveFallback(const QString& why);
    QCoro::Task<> session(QUuid id, FrozenGrab::CancelFlag flag, PictureMap prepared, CaptureTarget first,
                          std::vector<CaptureTarget> rest, std::vector<OverlayScreen> others);
    QCoro::Task<> other(QUuid id, FrozenGrab::CancelFlag flag, CaptureTarget target,
                        QCoro::Task<FrozenGrab::MapResult> grabbing, std::shared_ptr<int> remaining);

    OverlayController& controller_;
    const OverlayDesktop& desktop_;
    // Set by cancel(); the session's task stops at its next resumption.
    FrozenGrab::CancelFlag captureTask_;
    bool otherWindowsBuilt_ = false;
};

} // namespace tw
