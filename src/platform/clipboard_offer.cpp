/*
 * Keeps one clipboard offer as formats paired with futures of their bytes, and answers for it on
 * two sides. The constructor builds the list of X targets from those same futures, so a picture
 * still being encoded can be listed before its bytes exist. Readers inside the process go through
 * formats and retrieveData, which don't wait: unfinished or empty bytes read as no data.
 */
#include "platform/clipboard_offer.h"

#include "platform/clipboard.h"
#include "platform/clipboard_conversions.h"

#include "media/images.h"

#include <QVariant>
#include <algorithm>

namespace tw::clipboard {

namespace {

const QString kQtImageType = QStringLiteral("application/x-qt-image");
const QString kTextType = QStringLiteral("text/plain");

// The count is checked first because result() would block on an unfinished future; one without a
// result gives empty bytes.
QByteArray futureBytes(const QFuture<QByteArray>& f) {
    QFuture<QByteArray> copy = f;
    return copy.resultCount() > 0 ? copy.result() : QByteArray();
}

x11::OfferedTarget held(QByteArray target, QFuture<QByteArray> bytes, QByteArray type = {}, bool keep = true) {
    x11::OfferedTarget t;
    t.target = std::move(target);
    t.type = std::move(type);
    t.bytes = std::move(bytes);
    t.keep = keep;
    return t;
}

// The X types of each format: text in the names readers ask for it by,
// a picture as its PNG bytes and in the types made from them.
std::shared_ptr<const x11::SelectionOffer> selectionOf(const std::vector<Offer::Held>& formats) {
    auto out = std::make_shared<x11::SelectionOffer>();
    auto& targets = out->targets;
    for (const Offer::Held& h : formats) {
        if (h.format == kTextType) {
            // Text is whole when offered.
            const QByteArray utf8 = futureBytes(h.bytes);
            // Computed once, so text still unfinished here would leave STRING empty for good.
            // Characters beyond Latin-1 are lost in it.
            const QFuture<QByteArray> latin1 = QtFuture::makeReadyFuture(QString::fromUtf8(utf8).toLatin1());
            targets.push_back(held("UTF8_STRING", h.bytes));
            targets.push_back(held("text/plain;charset=utf-8", h.bytes));
            targets.push_back(held("text/plain", h.bytes));
            // TEXT leaves the encoding to the owner, so the reply's type names the one used.
            targets.push_back(held("TEXT", h.bytes, "UTF8_STRING", false));
            targets.push_back(held("STRING", latin1, {}, false));
        } else if (h.format == QLatin1String(kPngType)) {
            // Taken before the push, so it is the PNG's own place: after one text format's five
            // targets it is 5.
            const int png = int(targets.size());
            targets.push_back(held(kPngType, h.bytes));
            // Qt's own picture type travels as PNG: the bytes we hold.
            targets.push_back(held(kQtImageType.toLatin1(), h.bytes, {}, false));
            for (x11::OfferedTarget& made : pictureTypes(png)) targets.push_back(std::move(made));
        } else {
            targets.push_back(held(h.format.toUtf8(), h.bytes));
        }
    }
    return out;
}

} // namespace

// selection_ reads held_, not the emptied parameter, so held_ must be declared before it.
Offer::Offer(std::vector<Held> held, std::shared_ptr<const void> making)
    : held_(std::move(held)),
      making_(std::move(making)),
      selection_(selectionOf(held_)) {}

// Finished is not successful: a failed encoding counts as made too.
bool Offer::made() const {
    return std::all_of(held_.begin(), held_.end(), [](const Held& h) { return h.bytes.isFinished(); });
}

bool Offer::failed() const {
    return std::any_of(held_.begin(), held_.end(),
                       [](const Held& h) { return h.bytes.isFinished() && futureBytes(h.bytes).isEmpty(); });
}

// Gives the first unfinished one only; whenMade asks again after each until made() holds.
QFuture<QByteArray> Offer::pending() const {
    for (const Held& h : held_)
        if (!h.bytes.isFinished()) return h.bytes;
    return {};
}

std::optional<QByteArray> Offer::bytesOf(const QString& format) const {
    for (const Held& h : held_) {
        if (h.format != format) continue;
        if (!h.bytes.isFinished()) return std::nullopt;
        QByteArray bytes = futureBytes(h.bytes);
        if (bytes.isEmpty()) return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}

// A held PNG is listed twice, as itself and as Qt's picture type, which retrieveData decodes from
// it.
QStringList Offer::formats() const {
    QStringList out;
    for (const Held& h : held_) {
        out << h.format;
        if (h.format == QLatin1String(kPngType)) out << kQtImageType;
    }
    return out;
}

bool Offer::hasFormat(const QString& type) const { return formats().contains(type); }

QVariant Offer::retrieveData(const QString& type, QMetaType) const {
    if (type == kQtImageType) {
        // Qt's clipboard inside the process (the offscreen platform) reads
        // the picture itself: decoded from the PNG once it is made.
        const std::optional<QByteArray> png = bytesOf(QString::fromLatin1(kPngType));
        if (!png) return {};
        // A failed decode is kept as a null image and not retried; bytes not yet made return
        // above, leaving nothing cached.
        if (!decoded_) {
            Result<QImage> image = images::decode(*png);
            decoded_ = image ? *image : QImage();
        }
        return decoded_->isNull() ? QVariant() : QVariant(*decoded_);
    }
    const std::optional<QByteArray> bytes = bytesOf(type);
    return bytes ? QVariant(*bytes) : QVariant();
}

} // namespace tw::clipboard
