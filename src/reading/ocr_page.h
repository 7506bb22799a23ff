#pragma once
// The picture as the text reader wants it: grey, dark ink on a light ground,
// its rows grouped into bands of ink, scaled so the text has a size the
// models read well, and cut at blank rows into pieces that read in parallel.
// Internal to the ocr module.
#include "system/geometry.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <optional>
#include <vector>

namespace tw::ocr {

struct Band {
    int top = 0;     // first row with ink (rows counted from the top)
    int bottom = 0;  // one past the last row with ink
    int height() const { return bottom - top; }
};

struct Page {
    QImage grey;               // Format_Grayscale8, dark ink on a light ground
    std::vector<Band> bands;   // runs of rows holding ink, top to bottom
    int typicalHeight = 0;     // the median height of a line of text, in pixels
    int ground = 255;          // the grey of the ground before any inversion
    bool inverted = false;
};

// The picture in grey (Format_Grayscale8), transparent parts over white.
QImage greyOf(const QImage& picture);

// Grey, flattened over white, inverted when the ground is dark. With
// `eachPart`, large parts on a ground of the other polarity (a dark terminal
// on a light page) are turned on their own too; codes are read without,
// their dark modules being no ground.
Page preparePage(const QImage& picture, bool eachPart = false);

// The picture without the margin a selection drawn a little too wide took
// around it (a viewer's ground): lines of one grey at its edges, two or
// more deep, with the picture's own ground or ink, far from that grey,
// inside them. A single line is as often the picture's own border (a
// window's) and stays. The whole picture without such a margin.
QRect withoutMargin(const QImage& picture);

// The part of the page a reading takes: the bounds of its ink with `pad`
// pixels of ground around, within the page; null without ink. Read so, a
// picture reads the same whether the selection took `pad` or far more of
// the ground around its text.
QRect inkFrame(const Page& page, int pad);

// The page cut to `frame` (within it), its bands and text height measured
// anew.
Page cutPage(const Page& page, const QRect& frame);

// The median height of the bands that can be lines of text; 0 without
// bands. Icons, pictures and large marks beside a short label make taller
// bands than its text: those more than twice as tall as the lower quarter
// of the bands are left out, or the label would pass for large text and
// be read shrunk past reading.
int typicalBandHeight(const std::vector<Band>& bands);

// The factor the page is scaled by before reading: pictures of large text
// (high-density screens) are read smaller, which is several times quicker
// and reads as well; tiny text is read larger. Scripts of intricate
// characters (Hangul, kana, Han) are never read smaller: shrunk to the
// size Latin letters read well at, their strokes run together.
double readingScale(int typicalBandHeight, bool fast, bool intricateScript = false);

// Moves the left and right edges of a box (picture pixels, y up) onto the
// ink of the page: an edge inside a stroke grows to the stroke's end (by at
// most `reach`), an edge in blank columns shrinks to the last ink.
void fitToInk(double& minX, double& maxX, double minY, double maxY, const Page& page, int reach);

// Whether any pixel of `rect` (clipped to the picture) is ink on a ground
// of grey `ground`.
bool holdsInk(const QImage& grey, const QRect& rect, int ground);

// Moves the bottom and top of a box (picture pixels, y up) in to the first
// and last rows with ink between its left and right edges, ink being what
// differs from the row's own commonest grey there (a ground that shades
// from row to row, as a title bar's, is no ink) and rows of drawn lines; a
// box without ink is left as it is.
void fitRowsToInk(double minX, double maxX, double& minY, double& maxY, const Page& page);

// What the ink of a box (picture pixels, y up) is, as far as its pixels
// tell: letters; letters standing in a drawing (in a drawn outline close
// around them, as a key cap's or a circled digit's, or on the lines of a
// larger drawing: a frame, a grid, a slider); or a drawing itself (an
// outline, as an empty check box or a row of button frames; a filled
// shape far thicker than any letter's stroke, as an arrow or a warning
// sign; a row of a window's title-bar buttons: a dash, a square, an X; a
// close cross, drawn lighter or far thinner than the text on its row, or
// in its grey with a pen whose caps fade at the strokes' ends, ending its
// row; a small solid triangle or dot, as a ticker's or a bullet; a tick
// drawn with a pen, alone or in a check box or a circle). What a reader
// makes of these is a frame's edge or a button's mark read as a letter.
enum class Drawing { none, around, itself };
Drawing drawing(double minX, double maxX, double minY, double maxY, const Page& page);

// Whether the ink of a box (picture pixels, y up) of `colour`, the picture
// itself, looks like an icon's rather than a letter's: a circle's ring (a
// radio button, a quiz's answer; a circled dot) or a strong colour, where
// text is black, white or grey. Letters make such shapes too ("o", a
// coloured link): this only tells an icon beside its label from a letter
// where the word's place does too.
// `beside`: the ink colours of the words beside it on its line; a colour
// one of them shares, or shares but for more of the ground mixed in (thin
// strokes' anti-aliasing), is the line's own, as a coloured sentence's, and
// tells nothing.
bool iconInk(double minX, double maxX, double minY, double maxY, const Page& page, const QImage& colour,
             const std::vector<QRgb>& beside = {});

// The colour of the ink of a box (picture pixels, y up) of `colour`, the
// picture itself: the mean of the half of its ink furthest from the ground.
std::optional<QRgb> inkColour(double minX, double maxX, double minY, double maxY, const Page& page,
                              const QImage& colour);

// A plus or a minus sign, an opening bracket, or both, standing just before
// a figure: the ink of the word of box `figure` (picture pixels, y up)
// starts with a piece of a digit's height, and just before it, as close as
// a sign stands to its figure, lies a short bar across at the digits'
// middle ("-6.8%") or two such bars crossing ("+4.2%"); before that, or
// before the digit, as close, a thin stroke as high and low as the digits
// turning right at its ends ("(-2.18%)", "(5,115)", "[-2, 7]"). No ink
// stands close before the first of them. The reader may take such a sign
// for part of the digit or the bracket beside it, or for a "$" or a "4",
// and a bracket for part of the digit ("6,115)").
// `sign` is the sign (null: none), `box` its ink; `opening` the bracket,
// "(" or "[" (null: none), `openingBox` its ink; `digit` the ink of the
// first digit.
struct SignInk {
    QChar sign;
    Rect box, digit;
    QChar opening;
    Rect openingBox;
};
std::optional<SignInk> signBefore(const Rect& figure, const Page& page);

// The points between the digits of a figure, as their ink shows them: in
// the word of box `figure` (picture pixels, y up), a dot on the digits'
// baseline (".") or one reaching below it ("," ), a third of a digit's
// height at most, standing between two pieces of a digit's height. The
// reader may lose such a dot in small text ("-125," for "-12.5,").
struct PointInk {
    QChar mark;
    Rect box;
};
std::vector<PointInk> pointsIn(const Rect& figure, const Page& page);

// Whether a point or a comma stands after the last digit of the figure of
// box `figure` (picture pixels, y up), as its ink shows: a dot on the
// digits' baseline, or reaching below it, just after the last piece of a
// digit's height. The reader reads now and then a comma at a figure's end
// where none is ("777,511.13," for the last word of a line). True where
// the ink tells nothing.
bool markAfter(const Rect& figure, const Page& page);

// Rows of the page where glyphs of Hangul, kana or Han seem to stand:
// strokes stacked four deep or more within one line of text, which Latin
// letters (at most three, as in "e" or "B") rarely reach; or the shape of a
// Hangul vowel, an upright stroke as tall as the line with a short free bar
// from its middle ("ㅏ", "ㅓ", "ㅔ", the "ㅋ" of a laugh) or with a consonant
// floating beside it ("시", "이"), which the simple syllables of short
// lines show where their strokes stack no deeper than a Latin letter's.
// `hangul`, when given, gets the rows found by those shapes alone. Erring
// on the side of finding them costs only time: a span marked here is read
// with every language, one left out is read without the models of those
// scripts.
std::vector<Band> intricateRows(const Page& page, std::vector<Band>* hangul = nullptr);

// Rectangles of `grey` (pixels, y down) holding ink that looks like lines
// of text and that no box of `read` covers: what a page layout left unread
// (it can take a table's first columns for no text at all). Text here is
// rows of one height with glyph-sized pieces of ink; an icon, a picture or
// a rule is not. At most `most`, the largest first.
std::vector<QRect> unreadText(const QImage& grey, int ground, const std::vector<QRect>& read, int most);

// Cuts rows [0, height) into at most `pieces` spans of consecutive rows whose
// cuts lie in the middle of blank gaps, with about equal amounts of ink in
// each. Every band lies whole in one span.
std::vector<Band> cutAtGaps(const std::vector<Band>& bands, int height, int pieces);

// The ink of `rect` of a colour picture, black on white with `pad` white
// pixels around: each channel is split in two at its own Otsu level, and a
// pixel is ink where any channel with a lopsided split (a few dark values
// on a light ground, or the other way round) puts it on the side of the few.
// Ink that differs from its ground in hue more than in grey stays bold so.
QImage inkByChannels(const QImage& picture, const QRect& rect, int pad);

} // namespace tw::ocr
