/*
 * Serves settings from a dictionary held in memory and keeps it in step with a property-list file.
 * Lookups and changes first call refreshLocked, which loads the file again when its stat stamp
 * differs; a change is then made on a copy and passed to writeLocked, which checks, stores and
 * writes it. Methods ending in Locked need mu_ held by the caller. While unreadable_ holds a
 * reason, nothing is written to the file.
 */
#include "system/defaults.h"

#include "system/files.h"
#include "system/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tw {

namespace {

std::mutex gStandardMu;
std::shared_ptr<Defaults> gStandard;

// A file replaced by rename gets another inode, so the change shows even when size and time match.
// A missing file gives "absent", since an empty stamp is kept for "read again".
QByteArray statStamp(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return QByteArray("absent");
    return QByteArray::number(static_cast<qulonglong>(st.st_ino)) + ':' +
           QByteArray::number(static_cast<qlonglong>(st.st_size)) + ':' +
           QByteArray::number(static_cast<qlonglong>(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(static_cast<qlonglong>(st.st_mtim.tv_nsec));
}

// A real as an integer the way a preference store reads it: truncated,
// with values past the range held at its ends and NaN as 0.
int64_t truncated(double d) {
    if (!std::isfinite(d)) return std::isnan(d) ? 0 : (d > 0 ? INT64_MAX : INT64_MIN);
    // As a double this literal is 2^63, one past INT64_MAX, and casting that is undefined, hence
    // >= here. In range, 2.9 gives 2 and -2.9 gives -2.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// Failures that say nothing about the file itself: try again later.
bool isPassing(int err) {
    return err == EMFILE || err == ENFILE || err == ENOMEM || err == EINTR || err == EAGAIN || err == EIO;
}

// How a file of these values is written. XML, as always, unless some text
// holds a character XML cannot hold (a control other than tab, line feed and
// carriage return, or U+FFFE/U+FFFF): other readers refuse such a file
// whole, so it is written in the binary form, which every reader takes and
// which keeps every character. A lone surrogate is no character at all:
// neither form gives it back, and other readers refuse it.
enum class FileForm { Xml, Binary, None };

FileForm formOfText(const QString& s) {
    FileForm form = FileForm::Xml;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        const char16_t u = c.unicode();
        // A proper pair is one character, so both halves are skipped: D83D DE00 passes as XML
        // text, while D83D alone gives None.
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate()) return FileForm::None;
        // No return here: a lone surrogate further on must still turn Binary into None.
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF) form = FileForm::Binary;
    }
    return form;
}

FileForm formOf(const PlistValue& v) {
    FileForm form = FileForm::Xml;
    auto take = [&form](FileForm f) {
        // Keeps the most restrictive form met so far, None over Binary over Xml, so one control
        // character deep in a nested array makes the whole file binary.
        if (f == FileForm::None || (f == FileForm::Binary && form == FileForm::Xml)) form = f;
    };
    if (const auto s = v.toString()) return formOfText(*s);
    if (const PlistArray* a = v.array())
        for (const PlistValue& item : *a) {
            take(formOf(item));
            if (form == FileForm::None) return form;
        }
    if (const PlistDict* d = v.dict())
        for (auto it = d->cbegin(); it != d->cend(); ++it) {
            take(formOfText(it.key()));
            take(formOf(it.value()));
            if (form == FileForm::None) return form;
        }
    return form;
}

// The whole trimmed text must be a number: " 42 " gives 42, "42px" gives nothing. "inf" and "nan"
// do parse, so a caller needing a finite number must check.
std::optional<double> textNumber(const QString& s) {
    bool ok = false;
    const double d = s.trimmed().toDouble(&ok);
    if (ok) return d;
    return std::nullopt;
}

} // namespace

// Loads at once, so a damaged file is met here; the queued fileSetAside still reaches whoever
// connects before the event loop runs.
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

// The reference lives as long as the store: after setStandard() replaces it, an older reference
// dangles unless the caller also shares ownership.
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

void Defaults::refreshLocked() const {
    if (path_.isEmpty()) return;
    // Taken before the read: if the file is replaced in between, the recorded stamp is the older
    // one and the next look reads again.
    const QByteArray stamp = statStamp(path_);
    if (stamp == fileStamp_) return;
    fileStamp_ = stamp;
    auto bytes = files::readRegularFile(path_, kMaxFileBytes);
    // A file that is gone means no settings, so values read earlier are dropped and writing is
    // allowed again.
    if (!bytes && bytes.error().is(Error::Code::notFound)) {
        values_.clear();
        unreadable_.clear();
        return;
    }
    if (!bytes && isPassing(bytes.error().native)) {
        // Nothing is wrong with the file: keep what was read and try again
        // at the next look, writing nothing meanwhile.
        unreadable_ = bytes.error().text;
        // An empty stamp matches no result of statStamp, which forces a new attempt at the next
        // look.
        fileStamp_.clear();
        if (loggedReadError_ != unreadable_)
            twLog.error("settings file not read, changes wait: %{public}s", unreadable_);
        loggedReadError_ = unreadable_;
        return;
    }
    if (!bytes) {
        setAsideLocked(bytes.error().text);
        return;
    }
    const auto parsed = parsePlist(*bytes, kMaxFileBytes);
    if (!parsed.has_value() || !parsed->value.dict()) {
        setAsideLocked(parsed.has_value() ? QStringLiteral("not a dictionary") : parsed.error().text);
        return;
    }
    values_ = *parsed->value.dict();
    unreadable_.clear();
    loggedReadError_.clear();
}

void Defaults::setAsideLocked(const QString& reason) const {
    values_.clear();
    const Result<QString> aside = files::setAside(path_);
    if (aside) {
        unreadable_.clear();
        loggedReadError_.clear();
        fileStamp_ = statStamp(path_);
        twLog.error("settings file unreadable (%{public}s); kept aside as %{public}s, starting from defaults", reason,
                    QFileInfo(*aside).fileName());
        setAside_ = SetAside{*aside, reason};
        // Queued: the lock is held here, and whoever tells the user reads the store.
        if (QCoreApplication::instance())
            QMetaObject::invokeMethod(const_cast<Defaults*>(this), &Defaults::fileSetAside, Qt::QueuedConnection);
        return;
    }
    // The damaged file is still in place, so this reason makes writeLocked keep off it. fileStamp_
    // still matches it, and no new attempt is made until the file changes.
    unreadable_ = reason;
    if (loggedReadError_ == reason) return;
    loggedReadError_ = reason;
    twLog.error("settings file unreadable (%{public}s) and not kept aside (%{public}s); changes are not saved", reason,
                aside.error().detail);
}

// True means the values were taken into memory, not that they reached the disk; lastError_ tells
// the difference. The key serves messages only, since the whole dictionary is written each time.
bool Defaults::writeLocked(const QString& key, const PlistDict& values) {
    if (path_.isEmpty()) {
        values_ = values;
        return true;
    }
    QString reason;
    Error::Code code = Error::Code::invalid;
    int native = 0;
    if (!unreadable_.isEmpty()) {
        values_ = values;
        reason = QStringLiteral("the settings file could not be read and stays as it is (%1)").arg(unreadable_);
    } else {
        const PlistValue all(values);
        // A lone surrogate another program left in the file stays ours to read.
        const PlistFormat format = formOf(all) == FileForm::Xml ? PlistFormat::Xml : PlistFormat::Binary;
        const QByteArray bytes = writePlist(all, format);
        // A file the next start would refuse (and set aside, every setting
        // with it) is never written: the old file and the old values stay.
        if (const auto back = parsePlist(bytes, kMaxFileBytes); !back.has_value() || !back->value.dict()) {
            const QString why = back.has_value() ? QStringLiteral("not a dictionary") : back.error().text;
            lastError_ = Error(Error::Code::tooLarge,
                               QStringLiteral("cannot store %1: the settings file would not read back (%2)").arg(key, why),
                               why);
            twLog.error("settings write refused key=%{public}s: the file would not read back (%{public}s)", key, why);
            return false;
        }
        values_ = values;
        if (auto written = files::writeAtomic(path_, bytes, 0600); !written) {
            reason = written.error().detail;
            code = written.error().code;
            native = written.error().native;
        }
    }
    // After a failed writeAtomic the stamp is left alone and still matches the old file, so
    // refreshLocked does not replace the unsaved values until that file changes.
    if (!reason.isEmpty()) {
        lastError_ = Error(code, QStringLiteral("cannot write %1: %2").arg(path_, reason), reason, native);
        // Once per reason until a write goes through again.
        if (loggedWriteError_ != reason)
            twLog.error("settings write failed key=%{public}s: %{public}s", key, reason);
        loggedWriteError_ = reason;
        return true;  // kept in memory for this run
    }
    lastError_.reset();
    loggedWriteError_.clear();
    // Stamps our own write, so the next look does not parse the file just written.
    fileStamp_ = statStamp(path_);
    return true;
}

// Looks at the file first, so new damage is reported by this call; the exchange empties the record
// under the lock, so one caller gets it.
std::optional<Defaults::SetAside> Defaults::takeSetAside() {
    std::lock_guard lock(mu_);
    refreshLocked();
    return std::exchange(setAside_, std::nullopt);
}

int Defaults::removeStaleTemporaries() const {
    if (path_.isEmpty()) return 0;
    return files::removeStaleTemporaries(path_);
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
        if (!path_.isEmpty() && (formOfText(key) == FileForm::None || formOf(v) == FileForm::None)) {
            // Nothing changes: the file and this store keep the old value.
            lastError_ = Error(Error::Code::invalid,
                               QStringLiteral("cannot store %1: its text cannot be written as it is").arg(key));
            twLog.error("settings write refused key=%{public}s: its text cannot be written as it is", key);
            return;
        }
        // Edited as a copy, so a refusal by writeLocked leaves values_ untouched.
        PlistDict next = values_;
        next.insert(key, v);
        if (!writeLocked(key, next)) return;  // refused: nothing changed
    }
    // Sent after the lock is gone, because a slot may call back into the store and mu_ is not
    // recursive. It is also sent when only memory took the value.
    Q_EMIT changed(key);
}

void Defaults::remove(const QString& key) {
    bool had = false;
    {
        std::lock_guard lock(mu_);
        refreshLocked();
        PlistDict next = values_;
        had = next.remove(key) > 0;
        if (had && !writeLocked(key, next)) return;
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

// Does not refresh; an error stays until a later write succeeds.
std::optional<Error> Defaults::lastWriteError() const {
    std::lock_guard lock(mu_);
    return lastError_;
}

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

bool Defaults::boolean(const QString& key) const {
    auto v = value(key);
    if (!v) return false;
    if (auto b = v->toBool()) return *b;
    if (auto n = v->toNumber()) return *n != 0;
    if (auto s = v->toString()) {
        // " Yes " and "true" give true, "0.5" is a number other than 0, and "on" falls through to
        // false.
        const QString t = s->trimmed().toLower();
        if (t == QLatin1String("yes") || t == QLatin1String("true")) return true;
        if (auto n = textNumber(t)) return *n != 0;
    }
    return false;
}

int64_t Defaults::integer(const QString& key) const {
    auto v = value(key);
    if (!v) return 0;
    // Integers come before reals: 9007199254740993 (2^53 + 1) would lose its last unit in a
    // double.
    if (auto i = v->toInteger()) return *i;
    if (auto d = v->toReal()) return std::isfinite(*d) ? truncated(*d) : 0;
    if (auto b = v->toBool()) return *b ? 1 : 0;
    if (auto s = v->toString()) {
        if (auto n = textNumber(*s)) return std::isfinite(*n) ? truncated(*n) : 0;
    }
    return 0;
}

// Unlike integer(), infinity and NaN are handed on as they are.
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
