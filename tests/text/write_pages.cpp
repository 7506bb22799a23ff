// Writes the everyday screens of the accuracy and cost tables, the pages of
// figures, the text over pictures and the photo screens to a folder as PNG
// files, for a closer look with read_try: write_pages <folder>.
#include "figure_pages.h"
#include "photo_screens.h"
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
    for (const auto& pages : {tw::test::picturePages(), tw::test::otherPicturePages()})
        for (const tw::test::PicturePage& p : pages)
            write(QString::fromUtf8(p.name).replace(QLatin1Char(' '), QLatin1Char('-')), p.image);
    write(QStringLiteral("photo-like"), tw::test::photoLike(1920, 1080));
    write(QStringLiteral("plasma"), tw::test::plasma(1920, 1080));
    write(QStringLiteral("dense-screen"), tw::test::denseScreen());
    for (const tw::test::SceneKind& s : tw::test::scenes()) {
        const QString name = QString::fromUtf8(s.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QImage screen = tw::test::scene(s.scene);
        write(name, screen);
        write(name + QStringLiteral("-icon"), tw::test::withTrayIcon(screen));
        write(name + QStringLiteral("-clock"), tw::test::withClockPanel(screen, QStringLiteral("14:32")));
    }
    write(QStringLiteral("colour-noise"), tw::test::colourNoise(800, 600));
    write(QStringLiteral("icon-grid"), tw::test::iconGrid(800, 600));
    write(QStringLiteral("leaf-texture"), tw::test::leafTexture(800, 600));
    for (const tw::test::TextOverPicture& t :
         {tw::test::headingOverDarkenedPhoto(), tw::test::outlinedCaption(), tw::test::lightTextOnPastel()})
        write(QString::fromUtf8(t.name).replace(QLatin1Char(' '), QLatin1Char('-')), t.image);
    return 0;
}
