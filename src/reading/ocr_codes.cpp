// QR and bar codes through zxing-cpp; its text comes out as UTF-8.
#define ZX_USE_UTF8 1
#include "reading/ocr.h"

#include "reading/ocr_page.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

#include <algorithm>

namespace tw::ocr {

namespace {

// The bounds of a symbol's four corners (rows from the top), as picture
// pixels with y up. The corners are pixel centres, so the far edges reach
// one pixel further.
Rect boxOf(const ZXing::Position& corners, int height) {
    int l = corners[0].x, r = l, t = corners[0].y, b = t;
    for (const ZXing::PointI& p : corners) {
        l = std::min(l, p.x);
        r = std::max(r, p.x);
        t = std::min(t, p.y);
        b = std::max(b, p.y);
    }
    return Rect(l, height - (b + 1), r + 1 - l, b + 1 - t);
}

} // namespace

Result<std::vector<Barcode>> detectBarcodes(const QImage& picture) {
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return tl::unexpected(Error(Error::Code::invalid, QStringLiteral("The picture can not be read.")));
    // The same grey page as text: codes shown light on dark read as well.
    const Page page = preparePage(picture);
    const QImage& grey = page.grey;
    ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                          int(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Any);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    hints.setTryDownscale(true);
    ZXing::Results found = ZXing::ReadBarcodes(view, hints);

    std::stable_sort(found.begin(), found.end(), [](const ZXing::Result& a, const ZXing::Result& b) {
        const auto pa = a.position().topLeft(), pb = b.position().topLeft();
        return pa.y != pb.y ? pa.y < pb.y : pa.x < pb.x;
    });
    std::vector<Barcode> out;
    for (const ZXing::Result& r : found) {
        if (!r.isValid()) continue;
        out.push_back({QString::fromStdString(r.text()), QString::fromLatin1(ZXing::ToString(r.format())),
                       boxOf(r.position(), grey.height())});
    }
    return out;
}

} // namespace tw::ocr
