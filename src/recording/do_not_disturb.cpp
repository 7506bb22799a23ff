/*
 * Holds notifications back for one take, lets them go afterwards, and turns helper listings into a
 * Presence. When a hold is wanted and available, begin asks the backend for its presence and then
 * its current reading, and settles the plan from both. Only turnOn starts a hold, as a detached
 * task that reports through a future kept in the shared State; end waits on that future before it
 * sends "off". The coroutines take the State by shared pointer rather than through the Hold, so
 * they can finish after the Hold is destroyed.
 */
#include "recording/do_not_disturb.h"

#include "system/log.h"

#include <QFuture>
#include <QPromise>
#include <QStringList>
#include <array>
#include <qcoro/qcorofuture.h>
#include <utility>

namespace tw::DoNotDisturb {

namespace {

// Both directions of the name lookup read this table: a Plan added without a row here becomes a
// null string and cannot be read back.
constexpr std::array<std::pair<Plan, const char*>, 5> kPlans{{{Plan::off, "off"},
                                                              {Plan::turnOn, "turnOn"},
                                                              {Plan::alreadyOn, "alreadyOn"},
                                                              {Plan::missing, "missing"},
                                                              {Plan::unavailable, "unavailable"}}};

bool isLineBreak(char16_t c) {
    return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == u'\u0085' || c == u'\u2028' || c == u'\u2029';
}

// Space separators and the tab.
bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QString trimmed(const QString& s) {
    qsizetype from = 0, to = s.size();
    while (from < to && isBlank(s[from])) ++from;
    while (to > from && isBlank(s[to - 1])) --to;
    return s.mid(from, to - from);
}

} // namespace

QString rawValue(Plan plan) {
    for (const auto& [p, name] : kPlans)
        if (p == plan) return QString::fromLatin1(name);
    return {};
}

// The match is exact and case-sensitive. Unknown or empty text gives nothing rather than
// Plan::off, so the fallback is the caller's choice.
std::optional<Plan> planFromRawValue(const QString& text) {
    for (const auto& [p, name] : kPlans)
        if (text == QLatin1String(name)) return p;
    return std::nullopt;
}

QString shortcutName() { return QStringLiteral("Tarnwick Do Not Disturb"); }

Presence presence(const QString& list, const QString& name) {
    // Lines at every break (CR LF counts once, and empty lines drop anyway).
    QStringList lines;
    QString line;
    for (QChar c : list) {
        if (isLineBreak(c.unicode())) {
            if (!line.isEmpty()) lines << line;
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.isEmpty()) lines << line;

    QStringList ids;
    for (const QString& raw : lines) {
        const QString l = trimmed(raw);
        if (!l.endsWith(QLatin1Char(')'))) continue;
        // Splitting at the last " (" lets a name hold brackets itself: "Work (home) (A1)" is the
        // name "Work (home)" with the identifier "A1".
        const qsizetype open = l.lastIndexOf(QLatin1String(" ("));
        if (open < 0) continue;
        if (l.left(open) != name) continue;
        // Leaves out the " (" and the closing bracket: "Focus (A1)" is 10 long with open at 5, so
        // this takes 2 characters from position 7.
        ids << l.mid(open + 2, l.size() - open - 3);
    }
    if (ids.isEmpty()) return Presence{};
    if (ids.size() > 1) return Presence{Presence::Kind::duplicated, {}};
    return Presence{Presence::Kind::ready, ids.first()};
}

// ---------------------------------------------------------------- the hold

struct Hold::State {
    FindBackend find;
    Plan plan = Plan::off;
    std::shared_ptr<quiet::Backend> backend;
    std::optional<QFuture<bool>> turnedOn;
    bool ended = false;
};

namespace {

// Both pointers are taken by value, so the coroutine still owns them after beginOn has dropped its
// task. The promise is finished after a failed start too, or endOn would wait on it forever.
QCoro::Task<> turnOn(std::shared_ptr<quiet::Backend> backend, std::shared_ptr<QPromise<bool>> done) {
    QCoro::Task<bool> setting = backend->set(true);
    const bool ok = co_await setting;
    // A failed hold is not reported: the take goes on, and the end still lets go.
    if (!ok) twLog.error("do not disturb: the %{public}s hold did not start", backend->name());
    done->addResult(ok);
    done->finish();
}

} // namespace

Hold::Hold(FindBackend find) : state_(std::make_shared<State>()) {
    state_->find = find ? std::move(find) : FindBackend([] { return quiet::findBackend(); });
}

Plan Hold::plan() const { return state_->plan; }
bool Hold::ended() const { return state_->ended; }
std::shared_ptr<quiet::Backend> Hold::backend() const { return state_->backend; }

QCoro::Task<Plan> Hold::begin(bool wanted, bool available) { return beginOn(state_, wanted, available); }
QCoro::Task<> Hold::end() { return endOn(state_); }

QCoro::Task<Plan> Hold::beginOn(std::shared_ptr<State> s, bool wanted, bool available) {
    if (!wanted) {
        s->plan = Plan::off;
        co_return Plan::off;
    }
    std::shared_ptr<quiet::Backend> backend;
    if (available) {
        QCoro::Task<std::shared_ptr<quiet::Backend>> finding = s->find();
        backend = co_await finding;
    }
    if (!backend) {
        s->plan = Plan::unavailable;
        co_return Plan::unavailable;
    }
    QCoro::Task<Presence> asking = backend->presence();
    const Presence present = co_await asking;
    Plan plan = Plan::turnOn;
    if (present.kind != Presence::Kind::ready) {
        plan = Plan::missing;
    } else {
        QCoro::Task<std::optional<bool>> reading = backend->isOn();
        const std::optional<bool> on = co_await reading;
        // Undetermined counts as off.
        if (on.value_or(false)) plan = Plan::alreadyOn;
    }
    // An end that ran during the waits above found nothing to release, so a hold started now would
    // never be let go. The plan is still reported as turnOn then, with no backend stored.
    if (plan == Plan::turnOn && !s->ended) {
        // No wait lies between the check of ended and these stores, so endOn finds both the
        // backend and the future, or neither.
        s->backend = backend;
        auto done = std::make_shared<QPromise<bool>>();
        done->start();
        s->turnedOn = done->future();
        turnOn(backend, done);
    }
    s->plan = plan;
    co_return plan;
}

QCoro::Task<> Hold::endOn(std::shared_ptr<State> s) {
    if (s->ended) co_return;
    // Set before the first wait, so a second call made while this one is waiting returns at once
    // instead of releasing twice.
    s->ended = true;
    if (!s->backend || !s->turnedOn) co_return;
    // Never let go before the hold has started: "off" never overtakes "on".
    QFuture<bool> starting = *s->turnedOn;
    co_await starting;
    QCoro::Task<bool> releasing = s->backend->set(false);
    co_await releasing;
}

} // namespace tw::DoNotDisturb
