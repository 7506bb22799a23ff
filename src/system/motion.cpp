#include "system/motion.h"

#include "system/async.h"
#include "system/quiet.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStandardPaths>

namespace tw {

namespace {
std::optional<bool> g_override;
bool g_started = false;
} // namespace

Motion& Motion::instance() {
    static Motion* self = new Motion();  // lives for the process
    return *self;
}

Motion::Motion() {
    if (QCoreApplication* app = QCoreApplication::instance())
        moveToThread(app->thread());
}

bool Motion::reduce() {
    Motion& m = instance();
    if (!g_started) {
        g_started = true;
        if (!g_override)
            m.refresh();
    }
    return m.effective();
}

bool Motion::effective() const {
    return g_override ? *g_override : desktopReduce_;
}

void Motion::setOverride(std::optional<bool> reduce) {
    Motion& m = instance();
    const bool before = m.effective();
    g_override = reduce;
    if (m.effective() != before)
        Q_EMIT m.changed(m.effective());
}

std::optional<bool> Motion::parseBoolean(const QByteArray& output) {
    const QByteArray word = output.trimmed();
    if (word == "true")
        return true;
    if (word == "false")
        return false;
    return std::nullopt;
}

void Motion::refresh() {
    g_started = true;
    if (reading_ || !QCoreApplication::instance())
        return;
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (tool.isEmpty())
        return;  // no GNOME settings: motion stays on
    reading_ = true;
    // Started and read on a pool: starting a program holds the starting
    // thread until the program runs, a good part of a second on a busy
    // machine, which the GUI thread never gives.
    QPointer<Motion> self(this);
    startOn(pool(Priority::Utility), [self, tool] {
        const std::optional<quiet::RunResult> read = quiet::runBlocking(
            tool, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations")},
            10);
        // Schema or key missing: no answer.
        const std::optional<bool> enabled =
            read && read->status == 0 ? parseBoolean(read->output.toUtf8()) : std::nullopt;
        onMain([self, enabled] {
            if (!self) return;
            self->reading_ = false;
            if (enabled) self->setDesktopValue(!*enabled);
        });
    });
}

void Motion::setDesktopValue(bool reduce) {
    const bool before = effective();
    desktopReduce_ = reduce;
    if (effective() != before)
        Q_EMIT changed(effective());
}

} // namespace tw
