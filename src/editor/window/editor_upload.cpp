// The editor's Upload: the finished picture goes to S3-compatible storage
// and the link onto the clipboard. The secret is read from the store when
// the upload starts, handed to the uploader and nowhere else: no log line,
// status text or alert carries it (the uploader's errors are scrubbed of it).
#include "editor/window/editor_upload.h"

#include "cards/banner.h"
#include "cards/banner_views.h"
#include "core/app_settings.h"
#include "core/clipboard.h"
#include "core/image_writer.h"
#include "core/naming.h"
#include "editor/window/editor_registry.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/editor_window_controller.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/http.h"
#include "system/log.h"
#include "upload/s3_settings.h"
#include "upload/s3_uploader.h"

#include <QPointer>
#include <qcoro/qcorofuture.h>

namespace tw {

namespace {

std::shared_ptr<S3SecretStore> secretStore() {
    const EditorHooks& hooks = EditorRegistry::shared().hooks();
    if (hooks.uploadSecrets) return hooks.uploadSecrets;
    return std::make_shared<KeychainS3SecretStore>();
}

void alert(const QString& title, const QString& text) { EditorRegistry::shared().hooks().showAlert(title, text); }

// Whether the settings name a bucket and an access key: only then is the
// keyring asked at all, so people who never upload are never prompted.
bool namesAnAccount(const S3Settings& s) { return !s.bucket.trimmed().isEmpty() && !s.accessKey.isEmpty(); }

QString contentType(const QString& extension) {
    if (extension == QLatin1String("jpg")) return QStringLiteral("image/jpeg");
    if (extension == QLatin1String("heic")) return QStringLiteral("image/heic");
    return QStringLiteral("image/png");
}

struct Prepared {
    QByteArray bytes;
    QString contentType;
    QString fileName;
    bool encoded = false;
};

// Off the GUI thread: the file the upload sends.
Prepared prepare(const QImage& picture, SaveFormat format, const QString& stem) {
    Prepared out;
    const std::optional<QByteArray> png = ImageWriter::pngData(picture);
    if (!png) return out;
    const ImageWriter::Encoded enc = ImageWriter::encode(picture, *png, format);
    out.bytes = enc.bytes;
    out.contentType = contentType(enc.extension);
    out.fileName = stem + QLatin1Char('.') + enc.extension;
    out.encoded = true;
    return out;
}

QCoro::Task<Result<QUrl>> uploadTask(QImage picture, SaveFormat format, QString stem, S3Settings settings,
                                     QString secret) {
    QFuture<Prepared> preparing = runOn(Priority::UserInitiated, [picture, format, stem] {
        return prepare(picture, format, stem);
    });
    const Prepared file = co_await preparing;
    if (!file.encoded) {
        twLog.error("upload failed: %{public}s", QStringLiteral("png encoding failed"));
        co_return Result<QUrl>(fail(QStringLiteral("Could not encode the image.")));
    }
    QCoro::Task<S3Uploader::Result<QUrl>> sending =
        S3Uploader::upload(file.bytes, file.contentType, file.fileName, settings, secret, HttpSession::shared());
    const S3Uploader::Result<QUrl> link = co_await sending;
    if (!link) {
        // The reason names no file, bucket address or key.
        twLog.error("upload failed: %{public}s", link.error().reason);
        co_return Result<QUrl>(fail(link.error().description));
    }
    co_return Result<QUrl>(*link);
}

QCoro::Task<> askSecret(std::shared_ptr<EditorUploadFlow> flow, std::shared_ptr<S3SecretStore> store,
                        QString accessKey) {
    flow->setAsking(true);
    QCoro::Task<S3SecretStore::Read> reading = store->read(accessKey);
    const S3SecretStore::Read got = co_await reading;
    // A store that fails counts as holding nothing, as the upload's own check does.
    flow->noteSecret(accessKey, got && got->has_value() && !(*got)->isEmpty());
    flow->setAsking(false);
}

// The editor's status bar, while its window is open.
EditorStatusBar* barOf(const QPointer<EditorWindowController>& editor) {
    return editor && !editor->isClosed() ? editor->statusBar() : nullptr;
}

// The upload's record for the next start goes once it has ended, either way.
class UploadEnds {
public:
    explicit UploadEnds(std::shared_ptr<AskedOutputs::Kept> kept) : kept_(std::move(kept)) {}
    void operator()() const {
        if (kept_) kept_->drop();
    }

private:
    std::shared_ptr<AskedOutputs::Kept> kept_;
};

// Ends the upload when it goes out of scope before the flow started it.
class ScopeUnlessStarted {
public:
    explicit ScopeUnlessStarted(UploadEnds ends) : ends_(std::move(ends)) {}
    ~ScopeUnlessStarted() {
        if (!started) ends_();
    }
    ScopeUnlessStarted(const ScopeUnlessStarted&) = delete;
    ScopeUnlessStarted& operator=(const ScopeUnlessStarted&) = delete;
    bool started = false;

private:
    UploadEnds ends_;
};

// Uploads the finished picture. It may have been asked before the window
// closed: it goes on without the window, which only hears how it went.
// `kept`, the upload's record for the next start, goes once it has ended,
// either way, or once it is not made.
QCoro::Task<> uploadCommand(QPointer<EditorWindowController> editor, std::shared_ptr<EditorUploadFlow> flow,
                            QImage picture, std::shared_ptr<AskedOutputs::Kept> kept) {
    const UploadEnds ended(kept);
    ScopeUnlessStarted unlessStarted(ended);
    if (flow->isUploading()) co_return;
    const S3Settings settings(Defaults::standard());
    const std::shared_ptr<S3SecretStore> store = secretStore();

    QCoro::Task<bool> completing = settings.isComplete(*store);
    const bool complete = co_await completing;
    if (namesAnAccount(settings)) flow->noteSecret(settings.accessKey, complete);
    if (!complete) {
        if (EditorStatusBar* bar = barOf(editor)) bar->flash(QStringLiteral("Set up Upload in Settings"));
        co_return;
    }
    QCoro::Task<S3SecretStore::Read> reading = store->read(settings.accessKey);
    const S3SecretStore::Read secret = co_await reading;
    if (!secret) {
        alert(QStringLiteral("Upload failed"), secret.error().description);
        co_return;
    }
    if (!secret->has_value()) co_return;

    NamingContext ctx;
    ctx.date = QDateTime::currentDateTime();
    ctx.method = CaptureMethod::Edited;
    const QString stem = Naming::fileStem(AppSettings::fileNamePattern(Defaults::standard()), ctx);
    const SaveFormat format = AppSettings::saveFormat(Defaults::standard());
    if (flow->isUploading()) co_return;  // another press got there while the store answered
    // Said for as long as the upload runs: a storage that does not answer
    // takes up to a minute to time out.
    if (EditorStatusBar* bar = barOf(editor)) bar->setActivity(QStringLiteral("Uploading\u2026"));
    const auto done = [editor] {
        if (EditorStatusBar* bar = barOf(editor)) bar->setActivity(std::nullopt);
    };

    const QString key = **secret;
    unlessStarted.started = flow->start(
                [picture, format, stem, settings, key] { return uploadTask(picture, format, stem, settings, key); },
                [](const QString& link) { Clipboard::write(link); },
                [done, ended] {
                    ended();
                    done();
                    BannerContent content;
                    content.title = QStringLiteral("Uploaded");
                    content.body = QStringLiteral("Link copied.");
                    content.maxBodyLines = 4;
                    content.showsAppName = true;
                    Banner::show(content, 7, Banner::visibleFrameUnderPointer());
                },
                [editor, done, ended](const QString& message) {
                    ended();
                    done();
                    if (EditorStatusBar* bar = barOf(editor)) bar->flash(QStringLiteral("Upload failed"));
                    alert(QStringLiteral("Upload failed"), message);
                });
}

} // namespace

// --- The flow ---

bool EditorUploadFlow::start(Operation operation, std::function<void(const QString&)> copy,
                             std::function<void()> success, std::function<void(const QString&)> failure) {
    if (uploading_) return false;
    uploading_ = true;
    run(shared_from_this(), std::move(operation), std::move(copy), std::move(success), std::move(failure));
    return true;
}

QCoro::Task<> EditorUploadFlow::run(std::shared_ptr<EditorUploadFlow> self, Operation operation,
                                    std::function<void(const QString&)> copy, std::function<void()> success,
                                    std::function<void(const QString&)> failure) {
    struct Idle {
        EditorUploadFlow* flow;
        ~Idle() { flow->uploading_ = false; }
    } const idle{self.get()};
    QCoro::Task<Result<QUrl>> uploading = operation();
    const Result<QUrl> link = co_await uploading;
    if (link) {
        if (copy) copy(link->toString(QUrl::FullyEncoded));
        if (success) success();
    } else if (failure) {
        failure(link.error().text);
    }
}

std::optional<bool> EditorUploadFlow::secretStored(const QString& accessKey) const {
    if (!answer_ || accessKey != answeredKey_) return std::nullopt;
    return answer_;
}

bool EditorUploadFlow::ready(const S3Settings& settings) const {
    return namesAnAccount(settings) && secretStored(settings.accessKey).value_or(false);
}

void EditorUploadFlow::noteSecret(const QString& accessKey, bool stored) {
    answeredKey_ = accessKey;
    answer_ = stored;
}

// --- The window's side ---

void EditorWindowController::doUpload() {
    // One upload at a time: a press while one runs makes nothing.
    if (uploadFlow_->isUploading()) return;
    QPointer<EditorWindowController> self(this);
    OutputAsk ask;
    ask.word = QStringLiteral("uploaded");
    ask.start = [self, flow = uploadFlow_](Making making) {
        const auto kept = making.kept;
        // Flattened on a pool; the upload drops the record once it has ended.
        makeOnPool(
            std::move(making),
            [self, flow, kept](const QImage& picture) -> std::function<void()> {
                return [self, flow, picture, kept] {
                    if (picture.isNull()) {
                        if (kept) kept->drop();
                        return;
                    }
                    uploadCommand(self, flow, picture, kept);
                };
            },
            false);
    };
    output(std::move(ask));
}

void EditorWindowController::refreshUploadReadiness() {
    if (uploadFlow_->asking()) return;
    const S3Settings settings(Defaults::standard());
    if (!namesAnAccount(settings)) return;
    askSecret(uploadFlow_, secretStore(), settings.accessKey);
}

} // namespace tw
