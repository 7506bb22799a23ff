#include "platform/clipboard.h"

#include "media/images.h"
#include "media/picture_file.h"
#include "platform/clipboard_conversions.h"
#include "platform/clipboard_offer.h"
#include "platform/selection_reader.h"
#include "system/async.h"
#include "system/log.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QVariant>
#include <optional>
#include <utility>
#include <vector>

namespace tw::clipboard {

namespace {

const QString kQtImageType = QStringLiteral("application/x-qt-image");
constexpr const char* kUriListType = "text/uri-list";

// What this process offers: PNG bytes (decoded only when someone asks for
// another picture type, so a copy costs nothing beyond handing over the
// bytes) and any other types byte for byte.
class ClipMimeData : public QMimeData {
public:
    ClipMimeData(std::optional<QByteArray> png, std::vector<std::pair<QString, QByteArray>> other)
        : png_(std::move(png)),
          other_(std::move(other)) {}

    QStringList formats() const override {
        QStringList out;
        if (png_) out << QString::fromLatin1(kPngType) << kQtImageType;
        for (const auto& [type, bytes] : other_) out << type;
        return out;
    }
    bool hasFormat(const QString& type) const override { return formats().contains(type); }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
        if (png_ && type == QLatin1String(kPngType)) return *png_;
        if (png_ && type == kQtImageType) {
            if (!decoded_) {
                auto image = images::decode(*png_);
                decoded_ = image ? *image : QImage();
            }
            return decoded_->isNull() ? QVariant() : QVariant(*decoded_);
        }
        for (const auto& [t, bytes] : other_)
            if (t == type) return bytes;
        return {};
    }

private:
    std::optional<QByteArray> png_;
    std::vector<std::pair<QString, QByteArray>> other_;
    mutable std::optional<QImage> decoded_;
};

bool isTextTarget(const QString& t) {
    return t == QLatin1String("UTF8_STRING") || t.startsWith(QLatin1String("text/plain")) ||
           t == QLatin1String("STRING") || t == QLatin1String("TEXT");
}

// The text target to ask for, the richest first.
QString textTarget(const QStringList& offered) {
    for (const char* t : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"})
        if (offered.contains(QLatin1String(t))) return QString::fromLatin1(t);
    return {};
}

// What `pick` chose of our own clipboard's data.
std::shared_ptr<QMimeData> copyOf(const QMimeData& own, const PickTypes& pick) {
    auto out = std::make_shared<QMimeData>();
    for (const QString& type : pick(own.formats())) {
        if (isTextTarget(type))
            out->setText(own.text());
        else
            out->setData(type, own.data(type));
    }
    return out;
}

} // namespace

PngInMaking::PngInMaking(QFuture<QByteArray> png) : png_(std::move(png)) {}

bool PngInMaking::made() const { return !png_.isValid() || png_.isFinished(); }

QStringList PngInMaking::formats() const { return {QString::fromLatin1(kPngType), kQtImageType}; }

bool PngInMaking::hasFormat(const QString& type) const { return formats().contains(type); }

QVariant PngInMaking::retrieveData(const QString& type, QMetaType) const {
    if (type != QLatin1String(kPngType) && type != kQtImageType) return {};
    if (!made()) {
        twLog.error("clipboard: the picture is asked for before its PNG is made; waiting for it here");
        QDeadlineTimer until(kLastWaitMs);
        while (!png_.isFinished() && !until.hasExpired()) QThread::msleep(5);
        if (!png_.isFinished()) return {};
    }
    QFuture<QByteArray> png = png_;
    const QByteArray bytes = png.resultCount() > 0 ? png.result() : QByteArray();
    if (bytes.isEmpty()) return {};
    if (type == QLatin1String(kPngType)) return bytes;
    if (!decoded_) {
        auto image = images::decode(bytes);
        decoded_ = image ? *image : QImage();
    }
    return decoded_->isNull() ? QVariant() : QVariant(*decoded_);
}

const QMimeData* setPngInMaking(QFuture<QByteArray> png) {
    auto* data = new PngInMaking(std::move(png));
    serveConversions();
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    return data;
}

bool inMaking(const QMimeData* data) {
    const auto* making = qobject_cast<const PngInMaking*>(data);
    return making && !making->made();
}

QStringList pickPicture(const QStringList& offered, bool textToo) {
    QStringList out;
    // The picture as picture_file::offer takes it: its bytes, else a copied file.
    const QString picture = picture_file::pictureTypeAmong(offered);
    if (!picture.isEmpty())
        out << picture;
    else if (offered.contains(QLatin1String(kUriListType)))
        out << QString::fromLatin1(kUriListType);
    // The text stands in for a picture that is refused.
    const QString text = textToo ? textTarget(offered) : QString();
    if (!text.isEmpty()) out << text;
    return out;
}

QStringList pickPaste(const QStringList& offered) {
    if (offered.contains(QLatin1String(kMarkType))) return {QString::fromLatin1(kMarkType)};
    return pickPicture(offered, false);
}

QStringList pickText(const QStringList& offered) {
    const QString text = textTarget(offered);
    return text.isEmpty() ? QStringList() : QStringList{text};
}

void readInBackground(PickTypes pick, const QObject* context, std::function<void(const Result<Contents>& read)> done,
                      Board from, qint64 maxBytes) {
    QClipboard* board = QGuiApplication::clipboard();
    const bool selection = from == Board::selection;
    // Ours, or a clipboard that is no X selection (a platform without X
    // keeps it in this process): nothing to wait for.
    if ((selection ? board->ownsSelection() : board->ownsClipboard()) ||
        QGuiApplication::platformName() != QLatin1String("xcb")) {
        const QMimeData* own = board->mimeData(selection ? QClipboard::Selection : QClipboard::Clipboard);
        if (const auto* making = qobject_cast<const PngInMaking*>(own); making && !making->made()) {
            // Our own picture, its PNG still being made: read once it is,
            // the GUI thread going on meanwhile.
            QPointer<const QObject> alive(context);
            auto* watcher = new QFutureWatcher<QByteArray>;
            QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                             [watcher, pick = std::move(pick), alive, done = std::move(done), from, maxBytes]() mutable {
                                 watcher->deleteLater();
                                 if (alive) readInBackground(std::move(pick), alive.data(), std::move(done), from, maxBytes);
                             });
            watcher->setFuture(making->png());
            return;
        }
        if (done) done(Contents{own ? copyOf(*own, pick) : std::make_shared<QMimeData>(), own ? own->formats() : QStringList()});
        return;
    }
    QPointer<const QObject> alive(context);
    // A read: the quit never waits for an owner that is slow to answer.
    startRead([pick = std::move(pick), alive, done = std::move(done), selection, maxBytes] {
        Result<x11::SelectionRead> read =
            selection ? x11::readPrimary(pick, 5000, maxBytes) : x11::readClipboard(pick, 5000, maxBytes);
        onMain([read = std::move(read), alive, done, selection] {
            if (!alive || !done) return;
            if (!read) {
                twLog.error("%{public}s not read: %{public}s", selection ? "selection" : "clipboard", read.error().text);
                done(fail(read.error()));
                return;
            }
            auto data = std::make_shared<QMimeData>();
            for (const auto& [type, bytes] : read->data) {
                if (type == QLatin1String("STRING"))
                    data->setText(QString::fromLatin1(bytes));
                else if (isTextTarget(type))
                    data->setText(QString::fromUtf8(bytes));
                else
                    data->setData(type, bytes);
            }
            done(Contents{data, read->targets});
        });
    });
}

void setText(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void setPng(const QByteArray& png) {
    serveConversions();
    QGuiApplication::clipboard()->setMimeData(new ClipMimeData(png, {}), QClipboard::Clipboard);
}

void addData(const QString& type, const QByteArray& bytes) {
    QClipboard* board = QGuiApplication::clipboard();
    std::optional<QByteArray> png;
    std::vector<std::pair<QString, QByteArray>> kept;
    if (const QMimeData* now = board->mimeData(QClipboard::Clipboard)) {
        for (const QString& f : now->formats()) {
            // The decoded picture is offered again from the PNG bytes.
            if (f == type || f == kQtImageType) continue;
            if (f == QLatin1String(kPngType))
                png = now->data(f);
            else
                kept.emplace_back(f, now->data(f));
        }
    }
    kept.emplace_back(type, bytes);
    if (png) serveConversions();
    board->setMimeData(new ClipMimeData(std::move(png), std::move(kept)), QClipboard::Clipboard);
}

const QMimeData* contents() {
    return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
}

void setFile(const QString& path) {
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    auto* data = new QMimeData;
    data->setUrls({url});
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

} // namespace tw::clipboard
