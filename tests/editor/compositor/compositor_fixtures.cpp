/*
 * Builds the marks and pictures the compositor tests feed in, and reads or compares the pictures
 * that come out. The shaped marks all start from one base mark and then set their own geometry or
 * text. Everything is fixed by the arguments, with no clock or random source, so repeated calls
 * give equal input. A global test environment also sets the application font before the first
 * test.
 */
#include "compositor_fixtures.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <cstdlib>
#include <gtest/gtest.h>

namespace tw::test {

Annotation markOf(AnnotationTool tool, double width, int idSeed) {
    Annotation a;
    // The odd multiplier wraps modulo 2^32, so different seeds give different first id fields,
    // while one seed always gives the same id.
    a.id = QUuid((uint(idSeed) * 2654435761u) ^ 0x5A17C0DEu, ushort(0x1000 + idSeed), 0x4abc, 0x8d, 0x21, 0x33, 0x44, 0x55,
                 uchar(idSeed), 0x77, 0x88);
    a.tool = tool;
    a.strokeColor = {0.93, 0.21, 0.21, 1};
    a.strokeWidth = width;
    a.fontSize = 18;
    a.opacity = 1;
    return a;
}

Annotation arrowMark(Point from, Point to, double width, int idSeed) {
    Annotation a = markOf(AnnotationTool::arrow, width, idSeed);
    a.points = {from, to};
    return a;
}

Annotation rectMark(AnnotationTool tool, const Rect& r, double width, int idSeed) {
    Annotation a = markOf(tool, width, idSeed);
    a.rect = r;
    return a;
}

Annotation textMark(const Rect& r, const QString& text, double fontSize, TextLook look, AnnotationRGBA ink) {
    // The look picks the seed, so text marks of different looks get different ids, but two of the
    // same look share one.
    Annotation a = markOf(AnnotationTool::text, 4, 40 + int(look));
    a.rect = r;
    a.text = text;
    a.fontSize = fontSize;
    a.textLook = look;
    a.strokeColor = ink;
    return a;
}

QImage desk(int width, int height) {
    QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(246, 246, 248));
    QPainter p(&img);
    p.fillRect(QRect(0, 0, width, height / 8), QColor(222, 224, 230));
    p.fillRect(QRect(width / 16, height / 4, width / 3, height / 2), QColor(40, 44, 52));
    // Bar lengths cycle through three values: at width 480 they are 160, 184 and 208. The added 1
    // keeps bars visible when height / 40 rounds to 0.
    for (int i = 0; i < 6; ++i)
        p.fillRect(QRect(width / 2, height / 4 + i * height / 12, width / 3 + (i % 3) * width / 20, height / 40 + 1),
                   QColor(120 + 20 * i, 130, 150));
    p.fillRect(QRect(width * 3 / 4, height * 3 / 4, width / 6, height / 8), QColor(30, 110, 220));
    return img;
}

QImage flat(int width, int height, QColor colour) {
    QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
    img.fill(colour);
    return img;
}

QColor at(const QImage& image, int x, int yUp) {
    // Image rows count from the top, so in a picture 100 high yUp 0 reads row 99.
    return QColor::fromRgba(image.convertToFormat(QImage::Format_ARGB32).pixel(x, image.height() - 1 - yUp));
}

namespace {

class PinnedFont : public ::testing::Environment {
public:
    void SetUp() override {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPointSize(10);
        QGuiApplication::setFont(f);
    }
};

// Registration happens during static initialisation, but the font is set later, in SetUp.
// GoogleTest owns and deletes the object.
[[maybe_unused]] ::testing::Environment* const kPinnedFont = ::testing::AddGlobalTestEnvironment(new PinnedFont);

} // namespace

Difference compare(const QImage& a, const QImage& b, int tolerance) {
    Difference d;
    // Unequal sizes or null pictures keep the defaults, so they read as wholly different.
    if (a.size() != b.size() || a.isNull()) return d;
    d.sameSize = true;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    qint64 off = 0;
    d.largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            // The worst channel decides, so a pixel counts once: differences 1, 3, 0, 0 give 3,
            // which is off at tolerance 2.
            const int diff = std::max({std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                                       std::abs(qBlue(p[col]) - qBlue(q[col])), std::abs(qAlpha(p[col]) - qAlpha(q[col]))});
            d.largest = std::max(d.largest, diff);
            if (diff > tolerance) ++off;
        }
    }
    d.share = double(off) / double(qint64(x.width()) * x.height());
    return d;
}

} // namespace tw::test
