// Writes the everyday screens of the accuracy and cost tables and the pages
// of figures to a folder as PNG files, for a closer look with read_try:
// write_pages <folder>.
#include "figure_pages.h"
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
    // Each page tight, with 3 and 10 px of a viewer's ground around, and
    // shifted 3 px.
    auto crops = [&](const char* page, const QImage& image) {
        const QString name = QString::fromUtf8(page).replace(QLatin1Char(' '), QLatin1Char('-'));
        write(name, image);
        write(name + QStringLiteral("-3px"), tw::test::withMargin(image, 3));
        write(name + QStringLiteral("-10px"), tw::test::withMargin(image, 10));
        write(name + QStringLiteral("-shifted"), tw::test::shifted(image, 3));
    };
    for (const tw::test::ScreenPage& p : tw::test::screenPages()) crops(p.name, p.image);
    for (const tw::test::FigurePage& p : tw::test::figurePages()) crops(p.name, p.image);
    write(QStringLiteral("photo-like"), tw::test::photoLike(1920, 1080));
    write(QStringLiteral("plasma"), tw::test::plasma(1920, 1080));
    write(QStringLiteral("dense-screen"), tw::test::denseScreen());
    return 0;
}
