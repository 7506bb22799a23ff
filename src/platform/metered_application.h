#pragma once
// The application object of the program and of its tests: Qt's own, with
// every event it delivers, and every X event its X plugin handles, named to
// the hold meter (system/hold_meter.h), which counts how long the GUI thread
// is held.
#include "system/hold_meter.h"

#include <QApplication>
#include <memory>

class QAbstractNativeEventFilter;

namespace tw {

class MeteredApplication : public QApplication {
    Q_OBJECT
public:
    MeteredApplication(int& argc, char** argv, HoldMeter::Logging logging = HoldMeter::Logging::logged);
    ~MeteredApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    const HoldMeter& meter() const { return *meter_; }
    // The meter of the running application, or null when it is not ours.
    static const HoldMeter* meterOfApp();

private:
    std::unique_ptr<HoldMeter> meter_;
    std::unique_ptr<QAbstractNativeEventFilter> xEvents_;
};

} // namespace tw
