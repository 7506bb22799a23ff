#pragma once
// The Do Not Disturb hold of a take: notifications are held back while the
// take is recorded and let go afterwards, through the backend the desktop
// offers (platform/quiet). A hold decides its plan once, when the take
// starts, and ends once, when the take's on-screen parts come down; it lets
// go only of a hold it made itself, so notifications the user held already
// stay held. Its state is shared by the tasks it starts, so a take that is
// thrown away while they run leaves nothing dangling. GUI thread.
//
// The parser of a helper list ("name (identifier)" lines) stays here as
// plain code for a backend that lists helpers by name.
#include "system/quiet.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tw::DoNotDisturb {

// What a take does about notifications; stored and logged by its case name.
enum class Plan { off, turnOn, alreadyOn, missing, unavailable };
QString rawValue(Plan plan);
std::optional<Plan> planFromRawValue(const QString& text);

using Presence = quiet::Presence;

// The helper's name in a listing.
QString shortcutName();  // "Tarnwick Do Not Disturb"

// The presence of `name` in a listing of "name (identifier)" lines: lines
// split at every kind of line break, trimmed, and split at their last " (";
// the name must match exactly. None found: missing; one: ready with its
// identifier; more: duplicated.
Presence presence(const QString& list, const QString& name);

// Finds the desktop's backend; none when it has none.
using FindBackend = std::function<QCoro::Task<std::shared_ptr<quiet::Backend>>()>;

class Hold {
public:
    // An empty hold: plan off, not ended. `find` defaults to the desktop's.
    explicit Hold(FindBackend find = {});

    // Decides the plan: off when not wanted; unavailable when this build
    // offers no hold or the desktop has no backend (nothing is run then);
    // missing when the backend cannot hold now; alreadyOn when
    // notifications are held already; else turnOn, and the hold starts
    // holding without waiting for it (unless the hold has ended meanwhile).
    QCoro::Task<Plan> begin(bool wanted, bool available);
    // Once: lets go of the hold this one made, after its start finished
    // (whatever came of it). Later calls do nothing.
    QCoro::Task<> end();

    Plan plan() const;
    bool ended() const;
    // The backend that holds for this take; none unless the plan is turnOn.
    std::shared_ptr<quiet::Backend> backend() const;

private:
    struct State;
    static QCoro::Task<Plan> beginOn(std::shared_ptr<State> s, bool wanted, bool available);
    static QCoro::Task<> endOn(std::shared_ptr<State> s);
    std::shared_ptr<State> state_;
};

// "ready(id: "…")", "missing" or "duplicated".
QString describe(const Presence& p);
// "Optional(true)", "Optional(false)" or "nil".
QString describe(const std::optional<bool>& on);

// The "--dnd-probe" diagnostic: the backend's presence and reading, one
// hold begun and ended with the readings around it, printed on standard
// output. Always true: what happened is in its lines.
QCoro::Task<bool> probe(FindBackend find, bool available);

} // namespace tw::DoNotDisturb
