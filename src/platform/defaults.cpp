/*
 * Keeps named values in a dictionary that mirrors a property list file, or lives in memory alone
 * when the path is empty. Every lookup first compares the file's stamp with the last one seen and
 * parses the file again when they differ, so changes by other processes show up without a watcher.
 * A write refreshes first, changes one key, replaces the whole file and tells listeners once the
 * lock is free. The optional getters pass on a missing value as none, while boolean, integer and
 * real convert between kinds and fall back to false or 0.
 */
#include "platform/defaults.h"

#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cmath>
#include <sys/stat.h>

namespace tw {

namespace {

std::mutex gStandardMu;
std::shared_ptr<Defaults> gStandard;

// Inode 12, 340 bytes, changed at 1700 s and 5 ns gives "12:340:1700.5". The inode is in it so
// that a file renamed into place differs even when size and time agree.
QByteArray statStamp(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return QByteArray("absent");
    return QByteArray::number(static_cast<qulonglong>(st.st_ino)) + ':' +
           QByteArray::number(static_cast<qlonglong>(st.st_size)) + ':' +
           QByteArray::number(static_cast<qlonglong>(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(static_cast<qlonglong>(st.st_mtim.tv_nsec));
}

// Reads in the C locale whatever the user's is: " 1.5 " gives 1.5, "1,5" gives none.
std::optional<double> textNumber(const QString& s) {
    bool ok = false;
    const double d = s.trimmed().toDouble(&ok);
    if (ok) return d;
    return std::nullopt;
}

} // namespace

Defaults::Defaults(QString filePath) : path_(std::move(filePath)) {
    if (!path_.isEmpty()) {
        std::lock_guard lock(mu_);
        refreshLocked();
    }
}

Defaults::~Defaults() = default;

QString Defaults::standardFilePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/tarnwick/com.brassfinches.screenshot.plist");
}

// Made at first use unless setStandard put a store in before. The reference holds no share of the
// store: after setStandard swaps it, an earlier reference is good only while another owner keeps
// the old store.
Defaults& Defaults::standard() {
    std::lock_guard lock(gStandardMu);
    if (!gStandard) gStandard = std::make_shared<Defaults>(standardFilePath());
    return *gStandard;
}

void Defaults::setStandard(std::shared_ptr<Defaults> store) {
    std::lock_guard lock(gStandardMu);
    gStandard = std::move(store);
}

std::shared_ptr<Defaults> Defaults::inMemory() { return std::make_shared<Defaults>(); }

// The caller holds mu_. It is const because plain reads call it, and it may replace values_ as a
// whole.
void Defaults::refreshLocked() const {
    if (path_.isEmpty()) return;
    const QByteArray stamp = statStamp(path_);
    if (stamp == fileStamp_) return;
    // The stamp is taken before the file is read: a write that lands between the two leaves a
    // newer stamp on disk, and the next call reads again.
    fileStamp_ = stamp;
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly)) {
        values_.clear();
        return;
    }
    const PlistParse parsed = parsePlist(f.readAll());
    // A damaged file reads as empty; it is replaced on the next write.
    values_ = (parsed.value && parsed.value->dict()) ? *parsed.value->dict() : PlistDict{};
}

// The caller holds mu_ and has refreshed, as the whole dictionary goes out. On failure the old
// stamp stays, so the values in memory are served until the file on disk changes.
bool Defaults::writeLocked() {
    if (path_.isEmpty()) return true;
    const QByteArray bytes = writePlist(PlistValue(values_), PlistFormat::Xml);
    auto ok = files::writeAtomic(path_, bytes, 0600);
    if (!ok) {
        lastError_ = ok.error();
        return false;
    }
    lastError_.clear();
    // Our own write must not look like another process's, or the next lookup would parse it back.
    fileStamp_ = statStamp(path_);
    return true;
}

std::optional<PlistValue> Defaults::value(const QString& key) const {
    std::lock_guard lock(mu_);
    refreshLocked();
    auto it = values_.constFind(key);
    if (it == values_.cend()) return std::nullopt;
    return *it;
}

void Defaults::set(const QString& key, const PlistValue& v) {
    {
        std::lock_guard lock(mu_);
        refreshLocked();  // keep what another process wrote meanwhile
        values_.insert(key, v);
        writeLocked();
    }
    // Sent after the lock is released, so that a slot called directly can read or change the
    // store.
    Q_EMIT changed(key);
}

void Defaults::remove(const QString& key) {
    bool had = false;
    {
        std::lock_guard lock(mu_);
        refreshLocked();
        // Removing a key that is not there neither writes the file nor tells listeners.
        had = values_.remove(key) > 0;
        if (had) writeLocked();
    }
    if (had) Q_EMIT changed(key);
}

QStringList Defaults::keys() const {
    std::lock_guard lock(mu_);
    refreshLocked();
    return values_.keys();
}

PlistDict Defaults::snapshot() const {
    std::lock_guard lock(mu_);
    refreshLocked();
    return values_;
}

QString Defaults::lastWriteError() const {
    std::lock_guard lock(mu_);
    return lastError_;
}

// None means either that the key is absent or that its value does not convert; boolean() tells
// neither apart from false.
std::optional<bool> Defaults::boolValue(const QString& key) const {
    auto v = value(key);
    return v ? v->toBool() : std::nullopt;
}
std::optional<int64_t> Defaults::intValue(const QString& key) const {
    auto v = value(key);
    return v ? v->toInteger() : std::nullopt;
}
std::optional<double> Defaults::numberValue(const QString& key) const {
    auto v = value(key);
    return v ? v->toNumber() : std::nullopt;
}
std::optional<QString> Defaults::stringValue(const QString& key) const {
    auto v = value(key);
    return v ? v->toString() : std::nullopt;
}
std::optional<QByteArray> Defaults::dataValue(const QString& key) const {
    auto v = value(key);
    return v ? v->toData() : std::nullopt;
}

// Text counts after trimming and lowering: " YES " and "0.5" are true, "0" and "no" are false.
bool Defaults::boolean(const QString& key) const {
    auto v = value(key);
    if (!v) return false;
    if (auto b = v->toBool()) return *b;
    if (auto n = v->toNumber()) return *n != 0;
    if (auto s = v->toString()) {
        const QString t = s->trimmed().toLower();
        if (t == QLatin1String("yes") || t == QLatin1String("true")) return true;
        if (auto n = textNumber(t)) return *n != 0;
    }
    return false;
}

// Integers come first, as a double cannot hold each one above 2^53. Reals and numeric text are cut
// toward zero: 2.9 gives 2, -2.9 gives -2, and an infinity or NaN gives 0.
int64_t Defaults::integer(const QString& key) const {
    auto v = value(key);
    if (!v) return 0;
    if (auto i = v->toInteger()) return *i;
    if (auto d = v->toReal()) return std::isfinite(*d) ? static_cast<int64_t>(*d) : 0;
    if (auto b = v->toBool()) return *b ? 1 : 0;
    if (auto s = v->toString()) {
        if (auto n = textNumber(*s)) return std::isfinite(*n) ? static_cast<int64_t>(*n) : 0;
    }
    return 0;
}

double Defaults::real(const QString& key) const {
    auto v = value(key);
    if (!v) return 0;
    if (auto n = v->toNumber()) return *n;
    if (auto b = v->toBool()) return *b ? 1 : 0;
    if (auto s = v->toString()) {
        if (auto n = textNumber(*s)) return *n;
    }
    return 0;
}

} // namespace tw
