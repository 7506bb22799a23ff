#pragma once
// The desktop's secret store (Secret Service through QtKeychain), one item
// per service and account. "Not found" is an answer, not an error, and there
// is never a plaintext fallback. Await the operations on a thread with an
// event loop (the GUI thread).
#include <QByteArray>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tw::secrets {

struct Outcome {
    int status = 0;        // 0 on success; otherwise the store's error number
    QString description;   // the store's own words when status is not 0
    bool ok() const { return status == 0; }
};

struct ReadOutcome : Outcome {
    std::optional<QByteArray> data;  // nothing when no item exists
};

QCoro::Task<ReadOutcome> read(QString service, QString account);
// Stores the bytes (as text when they are UTF-8), replacing the item of that service and account if any.
QCoro::Task<Outcome> write(QString service, QString account, QByteArray data);
// Removes the item; an item that does not exist counts as removed.
QCoro::Task<Outcome> remove(QString service, QString account);

} // namespace tw::secrets
