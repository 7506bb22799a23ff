#include "system/motion.h"

#include <QCoreApplication>
#include <QProcess>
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
    auto* proc = new QProcess(this);
    reading_ = true;
    connect(proc, &QProcess::finished, this, [this, proc](int code, QProcess::ExitStatus status) {
        reading_ = false;
        proc->deleteLater();
        if (status != QProcess::NormalExit || code != 0)
            return;  // schema or key missing
        if (const auto enabled = parseBoolean(proc->readAllStandardOutput()))
            setDesktopValue(!*enabled);
    });
    connect(proc, &QProcess::errorOccurred, this, [this, proc](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            reading_ = false;
            proc->deleteLater();
        }
    });
    proc->setStandardInputFile(QProcess::nullDevice());
    proc->setStandardErrorFile(QProcess::nullDevice());
    proc->start(tool, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                       QStringLiteral("enable-animations")});
}

void Motion::setDesktopValue(bool reduce) {
    const bool before = effective();
    desktopReduce_ = reduce;
    if (effective() != before)
        Q_EMIT changed(effective());
}

} // namespace tw
