#include "platform/clipboard.h"

#include "platform/images.h"

#include <QBuffer>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <optional>
#include <utility>
#include <vector>

namespace tw::clipboard {

namespace {

const QString kQtImageType = QStringLiteral("application/x-qt-image");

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

bool isPictureType(const QString& type) {
    if (type == kQtImageType || !type.startsWith(QLatin1String("image/"))) return false;
    const QList<QByteArray> known = QImageReader::supportedMimeTypes();
    return known.contains(type.toLatin1());
}

std::vector<QString> localFiles(const QMimeData& data) {
    std::vector<QString> out;
    if (!data.hasUrls()) return out;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) out.push_back(url.toLocalFile());
    return out;
}

// The picture types offered, PNG first.
QStringList pictureTypes(const QMimeData& data) {
    QStringList out;
    const QStringList formats = data.formats();
    if (formats.contains(QLatin1String(kPngType))) out << QString::fromLatin1(kPngType);
    for (const QString& f : formats)
        if (f != QLatin1String(kPngType) && isPictureType(f)) out << f;
    return out;
}

Error tooLarge(const QSize& size) {
    return Error(Error::Code::tooLarge,
                 QStringLiteral("The picture is too large (%1 × %2 pixels).").arg(size.width()).arg(size.height()));
}

bool overLimit(const QSize& size, int limitMB) {
    return size.isValid() && qint64(size.width()) * size.height() * 4 > qint64(limitMB) * 1024 * 1024;
}

// The size a header claims; invalid when it claims none.
QSize claimedSize(const PictureOffer& offer) {
    if (!offer.file.isEmpty()) return QImageReader(offer.file).size();
    QBuffer buffer;
    buffer.setData(offer.bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).size();
}

Result<QImage> decodeBytes(const QByteArray& bytes, int limitMB) {
    auto image = images::decode(bytes, limitMB);
    if (!image || image->isNull()) return fail(Error(Error::Code::invalid, QStringLiteral("The picture cannot be read.")));
    return *image;
}

Result<QImage> readPictureFile(const QString& path, int limitMB) {
    auto image = images::readFile(path, limitMB);
    if (!image || image->isNull())
        return fail(Error(Error::Code::invalid,
                          QStringLiteral("\"%1\" cannot be read as a picture.").arg(QFileInfo(path).fileName())));
    return *image;
}

} // namespace

void setText(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void setPng(const QByteArray& png) {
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
    board->setMimeData(new ClipMimeData(std::move(png), std::move(kept)), QClipboard::Clipboard);
}

const QMimeData* contents() {
    return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
}

bool offersPicture(const QMimeData& data) {
    for (const QString& path : localFiles(data))
        if (!QImageReader::imageFormat(path).isEmpty()) return true;
    return !pictureTypes(data).isEmpty();
}

PictureOffer pictureOffer(const QMimeData& data) {
    PictureOffer offer;
    for (const QString& path : localFiles(data)) {
        if (QImageReader::imageFormat(path).isEmpty()) continue;
        offer.file = path;
        return offer;
    }
    const QStringList types = pictureTypes(data);
    if (!types.isEmpty()) offer.bytes = data.data(types.first());
    return offer;
}

std::optional<Error> refusedByHeader(const PictureOffer& offer, int allocationLimitMB) {
    // A compressed file larger than the pixels it may decode to is no picture.
    if (!offer.file.isEmpty() && QFileInfo(offer.file).size() > qint64(allocationLimitMB) * 1024 * 1024)
        return Error(Error::Code::tooLarge, QStringLiteral("The file is too large to be a picture."));
    const QSize size = claimedSize(offer);
    if (overLimit(size, allocationLimitMB)) return tooLarge(size);
    return std::nullopt;
}

Result<QImage> pictureFrom(const PictureOffer& offer, int allocationLimitMB) {
    if (!offer.any()) return fail(Error(Error::Code::notFound, QStringLiteral("There is no picture to add.")));
    if (std::optional<Error> why = refusedByHeader(offer, allocationLimitMB)) return fail(*why);
    return offer.file.isEmpty() ? decodeBytes(offer.bytes, allocationLimitMB)
                                : readPictureFile(offer.file, allocationLimitMB);
}

Result<QImage> pictureFrom(const QMimeData& data, int allocationLimitMB) {
    return pictureFrom(pictureOffer(data), allocationLimitMB);
}

void setFile(const QString& path) {
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    auto* data = new QMimeData;
    data->setUrls({url});
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

} // namespace tw::clipboard
