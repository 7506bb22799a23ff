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

void setFile(const QString& path) {
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    auto* data = new QMimeData;
    data->setUrls({url});
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

} // namespace tw::clipboard
