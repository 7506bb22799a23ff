#pragma once
// The application object of the program and of its tests: Qt's own, with
// every event it delivers named to the hold meter (system/hold_meter.h),
// which counts how long the GUI thread is held.
#include "system/hold_meter.h"

#include <QApplication>
#include <memory>

namespace tw {

class MeteredApplication : public QApplication {
    Q_OBJECT
public:
    MeteredApplication(int& argc, char** argv);
    ~MeteredApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    const HoldMeter& meter() const { return *meter_; }
    // The meter of the running application, or null when it is not ours.
    static const HoldMeter* meterOfApp();

private:
    std::unique_ptr<HoldMeter> meter_;
};

} // namespace tw
