#pragma once
// Everyday screens for the reading's accuracy and cost: pictures without
// text (a photo-like screen, a fractal plasma with grain), terminals, a
// package manager's output, a man page, a dark code editor, a toast, a
// weather card, a ticker and a Korean chat line among English ones, each
// with its true text, line by line. Drawn with the pinned fonts; the same
// seed draws the same picture.
#include <QImage>
#include <QStringList>
#include <vector>

namespace tw::test {

struct ScreenPage {
    const char* name;
    QImage image;
    QStringList truth; // empty: no text
};

// A photo, a game or a video frame as a screen shows it: a sky's gradient,
// hills and soft shapes of colour, and a film's grain; no text.
QImage photoLike(int width, int height, unsigned seed = 1);

// A fractal plasma, softened and with a grain of grey noise laid over it
// (as `convert plasma:fractal -blur 0x2 +noise Gaussian` makes one).
QImage plasma(int width, int height, unsigned seed = 1);

// A dark terminal in DejaVu Sans Mono 11: commands (wc -l, lsblk, grep)
// and their output, the prompt in colour.
ScreenPage darkTerminal();
// A package manager's output in a light terminal.
ScreenPage packageManager();
// A man page in a terminal, its headings bold, its status line reversed.
ScreenPage manPage();
// A dark code editor: a gutter of line numbers and coloured code.
ScreenPage darkCodeEditor();
// A toast over a page: a dark rounded box with its message and an action.
ScreenPage toast();
// A weather tile: a blue card with the place, the temperature, the day's
// high and low and an hourly row.
ScreenPage weatherTile();
// A stock ticker: names, prices and changes in colour.
ScreenPage ticker();
// A chat of English lines with one Korean line among them, in WenQuanYi
// Micro Hei 17 px, dark on white.
ScreenPage koreanLineAmongEnglish();

// Every page above that holds text.
std::vector<ScreenPage> screenPages();

// A 1920 x 1080 screen filled with text: an editor of 13 px UI text in two
// panes, a sidebar of names and a status bar.
QImage denseScreen();

// The page as a selection takes it off the screen it stands on: `margin`
// pixels of that screen's ground (a viewer's dark grey) on every side, or
// the same selection moved `shift` pixels right and down.
QImage withMargin(const QImage& page, int margin);
QImage shifted(const QImage& page, int shift);

} // namespace tw::test
