#include "platform/clipboard_conversions.h"

#include "media/images.h"
#include "system/async.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <memory>
#include <mutex>
#include <optional>

namespace tw::clipboard {

namespace {

// The picture of the PNG converted last, kept for the next type asked of
// the same offer: a clipboard manager asks for them one after another.
struct Decoded {
    std::mutex lock;
    QByteArray png;
    QImage picture;
};

std::optional<QByteArray> convert(Decoded& decoded, const QByteArray& png, const QByteArray& format) {
    QImage picture;
    {
        std::lock_guard<std::mutex> hold(decoded.lock);
        if (decoded.png.constData() == png.constData() && decoded.png.size() == png.size()) picture = decoded.picture;
    }
    if (picture.isNull()) {
        Result<QImage> read = images::decode(png);
        if (!read) return std::nullopt;
        picture = *read;
        std::lock_guard<std::mutex> hold(decoded.lock);
        decoded.png = png;
        decoded.picture = picture;
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(picture)) return std::nullopt;
    return out;
}

struct Runner {
    std::mutex lock;
    std::function<void(std::function<void()>)> run;
};
Runner& runner() {
    static Runner r;
    return r;
}

} // namespace

std::vector<x11::OfferedTarget> pictureTypes(int pngIndex) {
    // One decoded picture for the offer's every type, gone with the offer.
    auto decoded = std::make_shared<Decoded>();
    std::vector<x11::OfferedTarget> out;
    for (const QByteArray& format : QImageWriter::supportedImageFormats()) {
        const QByteArray name = format.toLower();
        if (name == "png") continue;  // the bytes held
        x11::OfferedTarget t;
        t.target = "image/" + name;
        t.from = pngIndex;
        t.keep = false;
        t.make = [decoded, writer = name.toUpper()](const QByteArray& png) { return convert(*decoded, png, writer); };
        out.push_back(std::move(t));
    }
    return out;
}

void setConversionRunner(std::function<void(std::function<void()> job)> run) {
    std::lock_guard<std::mutex> hold(runner().lock);
    runner().run = std::move(run);
}

void runConversion(std::function<void()> job) {
    std::function<void(std::function<void()>)> run;
    {
        std::lock_guard<std::mutex> hold(runner().lock);
        run = runner().run;
    }
    if (run) {
        run(std::move(job));
        return;
    }
    // Kept for the process's life: a conversion under way at the exit is cut.
    static SerialQueue* queue = new SerialQueue("tw.clipboard.convert");
    queue->async(std::move(job));
}

} // namespace tw::clipboard
