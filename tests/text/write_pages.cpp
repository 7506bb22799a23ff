// Writes the everyday screens of the accuracy and cost tables and the text
// over pictures to a folder as PNG files, for a closer look with read_try: write_pages <folder>.
#include "picture_text_pages.h"
#include "screen_pages.h"

#include <QDir>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_pages <folder>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    auto write = [&](const QString& name, const QImage& image) {
        const QString file = dir.filePath(name + QStringLiteral(".png"));
        if (!image.save(file)) std::fprintf(stderr, "could not write %s\n", qPrintable(file));
    };
    for (const tw::test::ScreenPage& p : tw::test::screenPages()) {
        const QString name = QString::fromUtf8(p.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        write(name, p.image);
        write(name + QStringLiteral("-3px"), tw::test::withMargin(p.image, 3));
        write(name + QStringLiteral("-10px"), tw::test::withMargin(p.image, 10));
        write(name + QStringLiteral("-shifted"), tw::test::shifted(p.image, 3));
    }
    for (const auto& pages : {tw::test::picturePages(), tw::test::otherPicturePages()})
        for (const tw::test::PicturePage& p : pages)
            write(QString::fromUtf8(p.name).replace(QLatin1Char(' '), QLatin1Char('-')), p.image);
    write(QStringLiteral("photo-like"), tw::test::photoLike(1920, 1080));
    write(QStringLiteral("plasma"), tw::test::plasma(1920, 1080));
    write(QStringLiteral("dense-screen"), tw::test::denseScreen());
    return 0;
}
