#include "platform/clipboard.h"

#include "platform/images.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <optional>

namespace tw::clipboard {

namespace {

const QString kQtImageType = QStringLiteral("application/x-qt-image");

// Holds the PNG bytes and decodes them only when someone asks for another
// picture type, so a copy costs nothing beyond handing over the bytes.
class PngMimeData : public QMimeData {
public:
    explicit PngMimeData(QByteArray png) : png_(std::move(png)) {}

    QStringList formats() const override { return {QString::fromLatin1(kPngType), kQtImageType}; }
    bool hasFormat(const QString& type) const override { return formats().contains(type); }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
        if (type == QLatin1String(kPngType)) return png_;
        if (type == kQtImageType) {
            if (!decoded_) {
                auto image = images::decode(png_);
                decoded_ = image ? *image : QImage();
            }
            return decoded_->isNull() ? QVariant() : QVariant(*decoded_);
        }
        return {};
    }

private:
    QByteArray png_;
    mutable std::optional<QImage> decoded_;
};

} // namespace

void setText(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void setPng(const QByteArray& png) {
    QGuiApplication::clipboard()->setMimeData(new PngMimeData(png), QClipboard::Clipboard);
}

void setFile(const QString& path) {
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    auto* data = new QMimeData;
    data->setUrls({url});
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

} // namespace tw::clipboard
