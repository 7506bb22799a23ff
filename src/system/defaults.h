#pragma once
// The settings store: a typed key-value store over the property-list value
// model. The standard store lives in
// $XDG_CONFIG_HOME/tarnwick/com.brassfinches.screenshot.plist, is written
// atomically on every change and re-read when another process changed it.
// It is an XML property list, or a binary one while some text in it holds a
// character XML cannot hold (a NUL, another control), so that every
// property-list reader takes it and every character is kept.
// A file that is there but cannot be read is never written over: it is
// moved aside as "<name>.bad-<yyyyMMdd-HHmmss>" (one log line, and a record
// for the user to be told) and the store starts from defaults; when it
// cannot be moved, changes are not saved.
// In-memory stores serve ephemeral and check use. Safe from any thread.
#include "system/plist.h"
#include "system/result.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>

namespace tw {

class Defaults : public QObject {
    Q_OBJECT
public:
    // A store backed by the given file; an empty path gives an in-memory store.
    explicit Defaults(QString filePath = {});
    ~Defaults() override;

    // The process's standard store. Tests may swap it for an in-memory one.
    static Defaults& standard();
    static void setStandard(std::shared_ptr<Defaults> store);  // nullptr restores the file store
    static QString standardFilePath();
    static std::shared_ptr<Defaults> inMemory();

    QString filePath() const { return path_; }

    std::optional<PlistValue> value(const QString& key) const;
    bool contains(const QString& key) const { return value(key).has_value(); }
    void set(const QString& key, const PlistValue& v);
    void remove(const QString& key);
    QStringList keys() const;
    PlistDict snapshot() const;

    // Exact-kind readers (nothing when absent or of another kind).
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<int64_t> intValue(const QString& key) const;
    std::optional<double> numberValue(const QString& key) const;  // integer or real
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;

    // Lenient readers with the usual preference-store coercions:
    // bool: a Boolean, a number other than 0, or "YES"/"true"/"1"-style text; absent is false.
    // integer: a number (truncated), a Boolean, or text that reads as a number; absent is 0.
    // real: likewise as a double; absent is 0.
    bool boolean(const QString& key) const;
    int64_t integer(const QString& key) const;
    double real(const QString& key) const;

    // The last failure to write the file, none when the last write went well.
    std::optional<Error> lastWriteError() const;

    // Removes what writes killed midway left beside the file; run at launch.
    int removeStaleTemporaries() const;

    // The largest settings file read; a bigger one counts as damaged.
    static constexpr qint64 kMaxFileBytes = 16 << 20;

    // A settings file that could not be read and was moved aside: where it
    // is kept and why. Each is given once, then forgotten.
    struct SetAside {
        QString keptAs;
        QString reason;
    };
    std::optional<SetAside> takeSetAside();

Q_SIGNALS:
    // Emitted on the thread that made the change.
    void changed(const QString& key);
    // A file was set aside (see takeSetAside); queued to the store's thread.
    void fileSetAside();

private:
    void refreshLocked() const;
    void setAsideLocked(const QString& reason) const;
    // Makes `values` the store's and writes them. A file the reader would
    // refuse is not written and the store stays as it was: false. A write
    // that fails otherwise keeps the values in memory for this run.
    bool writeLocked(const QString& key, const PlistDict& values);

    QString path_;
    mutable std::mutex mu_;
    mutable PlistDict values_;
    mutable QByteArray fileStamp_;
    // Why the file in place could not be read, while it stays in place;
    // writes are refused meanwhile so nothing overwrites it.
    mutable QString unreadable_;
    mutable QString loggedReadError_;  // each reason is logged once
    mutable std::optional<SetAside> setAside_;  // not yet told
    std::optional<Error> lastError_;
    QString loggedWriteError_;
};

} // namespace tw
