#pragma once
// A Do Not Disturb backend the tests set up: how it stands, what it reads,
// whether holding works, and every hold and release asked of it in order.
#include "system/quiet.h"

#include <QStringList>
#include <memory>
#include <optional>

namespace tw::test {

class FakeQuiet final : public quiet::Backend {
public:
    quiet::Presence present{quiet::Presence::Kind::ready, QStringLiteral("fake")};
    std::optional<bool> on = false;
    bool holds = true;       // whether set(true) works
    QStringList calls;       // "on" and "off", in order
    int reads = 0;

    QString name() const override { return QStringLiteral("fake"); }
    QCoro::Task<quiet::Presence> presence() override { co_return present; }
    QCoro::Task<std::optional<bool>> isOn() override {
        ++reads;
        co_return on;
    }
    QCoro::Task<bool> set(bool hold) override {
        calls << (hold ? QStringLiteral("on") : QStringLiteral("off"));
        if (hold && holds) on = true;
        if (!hold) on = false;
        co_return hold ? holds : true;
    }
};

// A finder that answers `backend` (none when empty) and counts its calls.
inline auto findOf(std::shared_ptr<quiet::Backend> backend, std::shared_ptr<int> finds = std::make_shared<int>()) {
    return [backend, finds]() -> QCoro::Task<std::shared_ptr<quiet::Backend>> {
        ++*finds;
        co_return backend;
    };
}

} // namespace tw::test
