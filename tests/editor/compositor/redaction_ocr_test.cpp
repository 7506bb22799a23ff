// Redaction that hides: text under a mosaic mark cannot be read back. The
// picture is written as a PNG and read with the tesseract program, which
// reads the same text fine before the mark is applied.
#include "editor/compositor/region_effects.h"
#include "support/test_env.h"

#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace tw;

namespace {

const QStringList kWords{QStringLiteral("ACCOUNT"), QStringLiteral("4921"), QStringLiteral("5568"),
                         QStringLiteral("PASSWORD"), QStringLiteral("HUNTER")};

QImage page() {
    QImage img(1100, 260, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(44);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QPoint(40, 90), QStringLiteral("ACCOUNT 4921 5568"));
    p.drawText(QPoint(40, 190), QStringLiteral("PASSWORD HUNTER"));
    return img;
}

// What tesseract reads in the picture, upper-cased; empty when it fails.
QString read(const QImage& img, const QString& name) {
    const QString png = QDir(test::freshDir(name)).filePath(QStringLiteral("page.png"));
    if (!img.save(png)) return {};
    QByteArray out;
    if (test::run(QStringLiteral("tesseract"), {png, QStringLiteral("stdout"), QStringLiteral("--psm"), QStringLiteral("6")},
                  &out, 60000) != 0)
        return {};
    return QString::fromUtf8(out).toUpper();
}

} // namespace

TEST(Redaction, MosaicTextIsNotReadableBack) {
    if (QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty())
        GTEST_SKIP() << "the tesseract program is not installed (Debian package tesseract-ocr); nothing to read with";
    const QImage plain = page();
    const QString before = read(plain, QStringLiteral("plain"));
    for (const QString& w : kWords) ASSERT_TRUE(before.contains(w)) << "the control must read: " << before.toStdString();

    for (double width : {2.0, 14.0}) {
        Annotation mosaic;
        mosaic.tool = AnnotationTool::mosaic;
        mosaic.rect = Rect(20, 20, 1060, 220);
        mosaic.strokeWidth = width;
        const QString after = read(EditorCompositor::regionLayer(plain, {mosaic}), QStringLiteral("mosaic"));
        for (const QString& w : kWords)
            EXPECT_FALSE(after.contains(w)) << "width " << width << " still reads " << after.toStdString();
        // Not even the digits one by one.
        for (const QString& d : {QStringLiteral("492"), QStringLiteral("556")}) EXPECT_FALSE(after.contains(d)) << width;
    }
}
