#include "editor/window/ground_wait.h"

#include "system/log.h"

#include <QCoreApplication>
#include <chrono>
#include <utility>

namespace tw {

namespace {

qint64 steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool ready(const GroundWait::Output& o) { return !o.read || o.read->answered(); }

} // namespace

GroundWait::GroundWait(QObject* parent, int boundMs, Clock clock)
    : QObject(parent), boundMs_(boundMs), clock_(clock ? std::move(clock) : Clock(steadyMs)) {
    looks_.setInterval(std::min(boundMs_, kLookMs));
    connect(&looks_, &QTimer::timeout, this, [this] { look(); });
}

void GroundWait::setClock(int boundMs, Clock clock) {
    boundMs_ = boundMs;
    clock_ = clock ? std::move(clock) : Clock(steadyMs);
    looks_.setInterval(std::min(boundMs_, kLookMs));
    watched_.reset();
    watch();
}

QStringList GroundWait::waitingWords() const {
    QStringList words;
    for (const Output& o : queued_) words << o.word;
    return words;
}

void GroundWait::add(Output output) {
    if (!output.make) return;
    if (queued_.empty() && ready(output)) {
        const EditorCompositor::Ground ground = output.read ? output.read->ground() : output.ground;
        output.make(ground);
        return;
    }
    const std::shared_ptr<EditorCompositor::GroundRead> read = output.read;
    queued_.push_back(std::move(output));
    watch();
    // Told when its read answers; the reads of outputs asked earlier tell theirs.
    if (read) read->whenAnswered(this, [this] { makeReady(); });
}

GroundWait::~GroundWait() {
    // The program quits with outputs still waiting for a ground: they are
    // not made now; their records leave them to the next start.
    if (!queued_.empty())
        twLog.info("editor outputs waiting for the backdrop picture at the end, left to the next start: %{public}s",
                   waitingWords().join(QStringLiteral(", ")));
}

void GroundWait::makeReady() {
    // An output may ask for another, or close its window: each is taken
    // off the list before it is made.
    while (!queued_.empty() && ready(queued_.front())) {
        Output due = std::move(queued_.front());
        queued_.pop_front();
        const EditorCompositor::Ground ground = due.read ? due.read->ground() : due.ground;
        due.make(ground);
    }
    watch();
}

void GroundWait::watch() {
    if (queued_.empty()) {
        looks_.stop();
        watched_.reset();
        // Once its editor is gone, nothing more will come.
        if (orphan_) deleteLater();
        return;
    }
    const std::shared_ptr<EditorCompositor::GroundRead>& read = queued_.front().read;
    if (read != watched_) {
        // A read newly waited for has the whole bound from now.
        watched_ = read;
        seenProgress_ = read ? read->progress() : 0;
        seenAt_ = clock_();
    }
    if (!looks_.isActive()) looks_.start();
}

void GroundWait::look() {
    if (queued_.empty() || !watched_) {
        watch();
        return;
    }
    const qint64 now = clock_();
    const qint64 progress = watched_->progress();
    if (progress != seenProgress_) {
        seenProgress_ = progress;
        seenAt_ = now;
        return;
    }
    if (now - seenAt_ >= boundMs_) gaveUp();
}

void GroundWait::gaveUp() {
    const std::shared_ptr<EditorCompositor::GroundRead> stalled = watched_;
    QStringList words;
    std::deque<Output> kept;
    for (Output& o : queued_) {
        if (o.read == stalled) {
            if (!words.contains(o.word)) words << o.word;
            if (o.gaveUp) o.gaveUp();
        } else {
            kept.push_back(std::move(o));
        }
    }
    queued_ = std::move(kept);
    twLog.error("editor outputs not made, the backdrop picture stood still while read for %d ms: %{public}s",
                boundMs_, words.join(QStringLiteral(", ")));
    watched_.reset();
    if (onGaveUp && !words.isEmpty()) onGaveUp(words);
    // Those asked after, for another read or none, go on.
    makeReady();
}

void GroundWait::outliveOwner(std::function<void(const QStringList& notMade)> sayNotMade) {
    onGaveUp = std::move(sayNotMade);
    orphan_ = true;
    setParent(QCoreApplication::instance());
    if (queued_.empty()) deleteLater();
}

} // namespace tw
