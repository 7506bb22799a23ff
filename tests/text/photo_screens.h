#pragma once
// Screens that show a photo or a video frame, and textures, none with text
// of their own: scenes whose sharp parts a letter's stroke could be taken
// for (a crisp horizon, ripples on water, foliage, a sky with a contrail
// and birds), the same screens with the program's tray icon in a corner or
// with a panel holding the icon and a clock, and textures (colour noise, a
// grid of app icons, leaves). Beside them, text laid over such pictures,
// which must always be read: a large heading over a darkened photo, a
// caption outlined as a meme's, thin light text on a pastel gradient. The
// same seed draws the same picture.
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <vector>

namespace tw::test {

enum class Scene { horizon, ripples, foliage, sky };

struct SceneKind {
    Scene scene;
    const char* name;
};
// Every scene, named.
const std::vector<SceneKind>& scenes();

// A scene as a full screen shows it, with a photo's grain.
QImage scene(Scene which, int width = 1920, int height = 1080, unsigned seed = 1);

// The program's tray icon (its mark, 24 x 24 pixels, white) put near the
// top-right corner of `screen`; `at` gets its box.
QImage withTrayIcon(const QImage& screen, QRect* at = nullptr);

// A panel across the top of `screen`, dark and a little see-through, holding
// the tray icon and the clock `clock` (white DejaVu Sans, 15 px) at its
// right end; `at` gets the clock's box.
QImage withClockPanel(const QImage& screen, const QString& clock, QRect* at = nullptr);

// Textures without text.
// Every pixel a colour of its own.
QImage colourNoise(int width, int height, unsigned seed = 1);
// App icons in rows on a wallpaper: rounded squares of colour, each with a
// white symbol (a ring, a camera, a bubble, a note, a play sign, a letter
// envelope, a magnifier, a star, a clock face, a house), no labels.
QImage iconGrid(int width, int height, unsigned seed = 1);
// Sharp leaves of every green over each other, their veins lighter.
QImage leafTexture(int width, int height, unsigned seed = 1);

// Text over pictures, with its words.
struct TextOverPicture {
    const char* name;
    QImage image;
    QStringList truth;
    QRect text; // where the text stands (pixels, y down)
};
// A 100 px white heading over a photo darkened for it.
TextOverPicture headingOverDarkenedPhoto();
// A meme's caption: bold white capitals with a black outline, at the top
// and the bottom of a photo.
TextOverPicture outlinedCaption();
// Thin light text (DejaVu Sans ExtraLight, white) on a pastel gradient.
TextOverPicture lightTextOnPastel();

} // namespace tw::test
