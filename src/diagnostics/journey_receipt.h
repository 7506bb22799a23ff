#pragma once
// The journey receipt: times one Copy Area grab from the action to the
// clipboard (or the cancel), with meters of main-loop stalls, overlay draws,
// pointer lag and the first press. One record per journey is kept in the
// settings under "journey.regionGrab" (newest 20) and one summary line is
// logged. Main thread only; the per-event hooks do no allocation.
#include "diagnostics/receipt_json.h"

#include <QMetaObject>
#include <QString>
#include <functional>
#include <optional>

class QObject;

namespace tw {

class Defaults;

struct PresentTurnParts {
    int64_t picture = 0, activate = 0, pointer = 0, order = 0, key = 0, commit = 0;
    template <typename V> void visit(V& v) {
        v("picture", picture), v("activate", activate), v("pointer", pointer), v("order", order), v("key", key),
            v("commit", commit);
    }
    friend bool operator==(const PresentTurnParts&, const PresentTurnParts&) = default;
};

struct JourneyRecord {
    double at = 0;
    std::optional<QString> build;
    std::optional<int64_t> presentMs;
    std::optional<int64_t> freezeMs;
    std::optional<int64_t> activeMs;
    std::optional<bool> appActive;
    std::optional<bool> keyWindowUnderPointer;
    int64_t presses = 0;
    int64_t dragStarts = 0;
    bool firstPressDragged = false;
    bool clipboard = false;
    std::optional<QString> outcome;
    std::optional<int64_t> totalMs;
    std::optional<int64_t> stallMsMax;
    std::optional<int64_t> stallMsMax1s;
    std::optional<int64_t> slowTurns;
    std::optional<int64_t> drawFrames;
    std::optional<double> drawMsMax;
    std::optional<std::vector<PresentTurnParts>> presentTurns;
    std::optional<int64_t> copyMs;
    std::optional<bool> overlayExcluded;
    std::optional<int64_t> releaseWaitMs;
    std::optional<int64_t> stallAtMs;
    std::optional<int64_t> otherWindowsMs;
    std::optional<int64_t> windowsMade;
    std::optional<int64_t> lastFrozenMs;
    std::optional<int64_t> pointerMoves1s;
    std::optional<int64_t> moveLagMsMax1s;
    std::optional<int64_t> moveLagAtMs;
    std::optional<uint32_t> pointerDisplayID;
    std::optional<bool> pointerDisplayAtOrigin;
    std::optional<bool> overlayFitsDisplay;

    template <typename V> void visit(V& v) {
        v("at", at), v("build", build), v("presentMs", presentMs), v("freezeMs", freezeMs), v("activeMs", activeMs),
            v("appActive", appActive), v("keyWindowUnderPointer", keyWindowUnderPointer), v("presses", presses),
            v("dragStarts", dragStarts), v("firstPressDragged", firstPressDragged), v("clipboard", clipboard),
            v("outcome", outcome), v("totalMs", totalMs), v("stallMsMax", stallMsMax),
            v("stallMsMax1s", stallMsMax1s), v("slowTurns", slowTurns), v("drawFrames", drawFrames),
            v("drawMsMax", drawMsMax), v("presentTurns", presentTurns), v("copyMs", copyMs),
            v("overlayExcluded", overlayExcluded), v("releaseWaitMs", releaseWaitMs), v("stallAtMs", stallAtMs),
            v("otherWindowsMs", otherWindowsMs), v("windowsMade", windowsMade), v("lastFrozenMs", lastFrozenMs),
            v("pointerMoves1s", pointerMoves1s), v("moveLagMsMax1s", moveLagMsMax1s), v("moveLagAtMs", moveLagAtMs),
            v("pointerDisplayID", pointerDisplayID), v("pointerDisplayAtOrigin", pointerDisplayAtOrigin),
            v("overlayFitsDisplay", overlayFitsDisplay);
    }
    friend bool operator==(const JourneyRecord&, const JourneyRecord&) = default;
};

// Longest main-loop turns of a journey.
struct StallTally {
    int64_t maxMs = 0;
    int64_t earlyMaxMs = 0;
    std::optional<int64_t> earlyAtMs;
    int64_t slowTurns = 0;
    void record(int64_t durationMs, int64_t startedMs);
};

// How late pointer events were handled in the first moments of a journey.
struct MoveLagTally {
    int64_t moves = 0;
    int64_t maxLagMs = 0;
    std::optional<int64_t> atMs;
    void record(int64_t lagMs, int64_t eventMs);
};

// Times the phases of one frozen-picture presentation.
class PresentTurnTimer {
public:
    PresentTurnTimer();
    PresentTurnParts parts;
    double last = 0;
    // Adds the milliseconds since `last` (rounded half away from zero) to the part.
    void lap(int64_t PresentTurnParts::*part);
};

class JourneyReceipt {
public:
    static constexpr int kKeep = 20;
    static constexpr int64_t kSlowTurnMs = 32;
    static constexpr int64_t kEarlyWindowMs = 1500;
    static constexpr int kMaxPresentTurns = 8;

    // Clocks: `absolute` times spans in seconds (monotonic); `uptimeMs32` is
    // the clock of input-event timestamps (X server milliseconds, 32 bits).
    struct Clock {
        std::function<double()> absolute;
        std::function<uint32_t()> uptimeMs32;
    };
    static void setClock(std::optional<Clock> clock);  // nothing restores the real clocks
    static double absoluteNow();

    // The screen under the pointer at the start: its display id (when it has
    // one) and whether its frame origin is (0, 0); nothing when no screen
    // holds the pointer. Replaceable so the screen layer can supply ids.
    struct PointerDisplay {
        std::optional<uint32_t> id;
        bool atOrigin = false;
    };
    static void setPointerDisplayProvider(std::function<std::optional<PointerDisplay>()> provider);

    static std::optional<JourneyRecord> current;
    static double startedAt;
    static double closedAt;
    static double releasedAt;

    static void begin(double nowSince1970);
    static void overlayExcluded(bool excluded);
    static void otherWindowsPrepared(int64_t ms, int64_t made);
    static void frozen();
    static void frozenDisplay();
    static void presentTurn(const PresentTurnParts& parts);
    static void presented(int64_t ms);
    static void selectionReleased();
    static void releaseWaited();
    static void dragStarted();
    static void overlayFinished(bool cancelled);
    static void copied();
    static void close(const QString& outcome, bool clipboard, Defaults& defaults);
    static std::vector<JourneyRecord> appending(const JourneyRecord& r, std::vector<JourneyRecord> list, int keep);

    // Meters.
    static void startStallMeter();
    static void stopStallMeter();
    static bool stallMeterRunning();
    static void drew(double ms);
    static void startWatching();
    static void stopWatching();

    // Read by tests and by the copy into the record.
    static StallTally stalls;
    static MoveLagTally moveLag;
    static int64_t drawFrames;
    static double drawMsMax;

    // Handlers of the input monitors and the main-loop observer, public so the
    // monitors' event filter (and tests) can feed them.
    static void turnAwake();
    static void turnAboutToBlock();
    static void pressed(QObject* receiver);
    static void moved(uint32_t eventTimestampMs);
    static void becameActive();

private:
    static int64_t msSince(double mark);
    static uint32_t startedUptimeMs32;
    static double turnStartedAt;
};

} // namespace tw
