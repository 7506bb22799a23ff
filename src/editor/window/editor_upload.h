#pragma once
// One editor window's uploads: at most one at a time, and the last answer
// of the secret store to "is a secret stored for this access key?", which
// the More menu reads without waiting on the keyring. GUI thread only.
#include "system/result.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tw {

struct S3Settings;

// Shared by the window and its upload in flight, so closing the window
// does not cancel the upload: the link is still copied.
class EditorUploadFlow : public std::enable_shared_from_this<EditorUploadFlow> {
public:
    using Operation = std::function<QCoro::Task<Result<QUrl>>()>;

    bool isUploading() const { return uploading_; }

    // Runs the operation unless an upload is in flight (then false and
    // nothing runs). A link goes to `copy` as text, then `success`; an error
    // goes to `failure` with its sentence. The flow is idle again after
    // either, also when the window has closed meanwhile.
    bool start(Operation operation, std::function<void(const QString&)> copy, std::function<void()> success,
               std::function<void(const QString&)> failure);

    // The cached answer for an access key; none until one came.
    std::optional<bool> secretStored(const QString& accessKey) const;
    void noteSecret(const QString& accessKey, bool stored);
    // Whether Upload can be offered: a bucket and an access key set, and a
    // secret stored for that key as far as the last answer knows.
    bool ready(const S3Settings& settings) const;
    // A question to the store is on its way (one at a time).
    bool asking() const { return asking_; }
    void setAsking(bool on) { asking_ = on; }

private:
    static QCoro::Task<> run(std::shared_ptr<EditorUploadFlow> self, Operation operation, std::function<void(const QString&)> copy, std::function<void()> success,
                      std::function<void(const QString&)> failure);

    bool uploading_ = false;
    bool asking_ = false;
    QString answeredKey_;
    std::optional<bool> answer_;
};

} // namespace tw
