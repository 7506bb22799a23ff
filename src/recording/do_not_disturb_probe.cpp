// The "--dnd-probe" diagnostic: how the desktop's hold stands, one hold
// begun and ended, and the readings around it, as plain lines.
#include "recording/do_not_disturb.h"

#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <qcoro/qcorotimer.h>

namespace tw::DoNotDisturb {

namespace {

void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    // Flushed line by line, so output sent to a pipe or file also appears while the probe is still
    // waiting.
    std::fflush(stdout);
}

// A missing backend and an undetermined reading both give nothing, so both print as "nil".
QCoro::Task<std::optional<bool>> read(std::shared_ptr<quiet::Backend> backend) {
    if (!backend) co_return std::nullopt;
    QCoro::Task<std::optional<bool>> reading = backend->isOn();
    const std::optional<bool> on = co_await reading;
    co_return on;
}

} // namespace

QString describe(const Presence& p) {
    switch (p.kind) {
    case Presence::Kind::ready: return QStringLiteral("ready(id: \"%1\")").arg(p.identifier);
    case Presence::Kind::duplicated: return QStringLiteral("duplicated");
    case Presence::Kind::missing: break;
    }
    return QStringLiteral("missing");
}

QString describe(const std::optional<bool>& on) {
    if (!on) return QStringLiteral("nil");
    return *on ? QStringLiteral("Optional(true)") : QStringLiteral("Optional(false)");
}

// The backend is looked up whatever `available` says, so the first line tells what the desktop
// offers even when the plan then comes out as unavailable.
QCoro::Task<bool> probe(FindBackend find, bool available) {
    if (!find) find = [] { return quiet::findBackend(); };
    QCoro::Task<std::shared_ptr<quiet::Backend>> finding = find();
    const std::shared_ptr<quiet::Backend> backend = co_await finding;

    Presence present;
    if (backend) {
        QCoro::Task<Presence> asking = backend->presence();
        present = co_await asking;
    }
    QCoro::Task<std::optional<bool>> before = read(backend);
    const std::optional<bool> focusBefore = co_await before;
    // The backend that answered names where the answer came from.
    const QString from = backend && focusBefore ? backend->name() : QStringLiteral("none");
    // One arg call fills all three markers in a single pass, so a "%2" inside an identifier is not
    // replaced.
    say(QStringLiteral("dnd-probe presence=%1 focus_before=%2 from=%3")
            .arg(describe(present), describe(focusBefore), from));

    // The hold finds the same backend again.
    Hold hold([backend]() -> QCoro::Task<std::shared_ptr<quiet::Backend>> { co_return backend; });
    // Started before begin, so the time printed as "after" covers deciding the plan as well as
    // waiting for the hold.
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<Plan> beginning = hold.begin(true, available);
    const Plan plan = co_await beginning;
    say(QStringLiteral("dnd-probe plan=") + rawValue(plan));

    // begin returns without waiting for the hold, so its effect is polled: up to 40 readings with
    // a 250 ms pause after each, about 10 seconds plus the readings' own time. Under another plan
    // no hold was started, so there is nothing to wait for.
    if (plan == Plan::turnOn) {
        for (int i = 0; i < 40; ++i) {
            QCoro::Task<std::optional<bool>> reading = read(backend);
            const std::optional<bool> on = co_await reading;
            if (on.value_or(false)) break;
            QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(250));
            co_await pause;
        }
    }
    // Read afresh for every plan; the loop may also have run out without seeing the hold on.
    QCoro::Task<std::optional<bool>> during = read(backend);
    const std::optional<bool> focusDuring = co_await during;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", double(clock.elapsed()) / 1000.0);
    say(QStringLiteral("dnd-probe focus_during=%1 after=%2s").arg(describe(focusDuring), QString::fromLatin1(seconds)));

    // Called whatever the plan: without turnOn the hold kept no backend, so notifications the user
    // held already stay held.
    QCoro::Task<> ending = hold.end();
    co_await ending;
    QCoro::Task<std::optional<bool>> after = read(backend);
    const std::optional<bool> focusAfter = co_await after;
    say(QStringLiteral("dnd-probe focus_after=") + describe(focusAfter));
    co_return true;
}

} // namespace tw::DoNotDisturb
