#include "platform/metered_application.h"

#include <QScopeGuard>

namespace tw {

MeteredApplication::MeteredApplication(int& argc, char** argv)
    : QApplication(argc, argv), meter_(std::make_unique<HoldMeter>()) {}

MeteredApplication::~MeteredApplication() = default;

bool MeteredApplication::notify(QObject* receiver, QEvent* event) {
    meter_->enter(receiver, event);
    const auto left = qScopeGuard([this] { meter_->leave(); });
    return QApplication::notify(receiver, event);
}

const HoldMeter* MeteredApplication::meterOfApp() {
    const auto* app = qobject_cast<const MeteredApplication*>(QCoreApplication::instance());
    return app ? &app->meter() : nullptr;
}

} // namespace tw
