#pragma once
// The desktop's secret store (Secret Service through QtKeychain), one item
// per service and account. "Not found" is an answer, not an error, and there
// is never a plaintext fallback. Await the operations on a thread with an
// event loop (the GUI thread). A failure carries the store's own words, its
// error number (`native`) and why in plain words (`detail`: "no keyring is
// running"): denied when access was refused, unsupported when the desktop
// has no store.
#include "system/result.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>
#include <optional>

namespace tw::secrets {

// The item's bytes; nothing when no item exists.
QCoro::Task<Result<std::optional<QByteArray>>> read(QString service, QString account);
// Stores the bytes (as text when they are UTF-8), replacing the item of that service and account if any.
QCoro::Task<Result<void>> write(QString service, QString account, QByteArray data);
// Removes the item; an item that does not exist counts as removed.
QCoro::Task<Result<void>> remove(QString service, QString account);

// Why a store operation failed, in words a user reads ("no keyring is
// running", "the keyring is locked", "access to the keyring was refused"),
// from the store's error number and its own words.
QString reason(int status, const QString& words = {});

} // namespace tw::secrets
