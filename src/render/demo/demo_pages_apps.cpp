// The chat, slide-deck and sign-up windows. Names, messages and form values
// are invented.
#include "render/demo/demo_scene.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <optional>

namespace tw {

namespace {

// The tables hold UTF-8 bytes, including an accented letter and bullets, so they must be decoded
// as UTF-8 before drawing.
QString str(const char* s) { return QString::fromUtf8(s); }

// The first row is drawn as the selected one. Its name matches the chat's heading and its preview
// the last line of kChatLines, so change them together.
const std::pair<const char*, const char*> kConversations[] = {
    {"Trail club", "See you at the gate."},
    {"Studio", "New prints are up"},
    {"Nora", "Thanks for the help!"},
    {"Book group", "Chapter four next"},
};
// A null sender marks the window owner's own message, drawn on the right in blue without a name.
const std::pair<const char*, const char*> kChatLines[] = {
    {"Milo", "Is the north trail open this weekend?"},
    {nullptr, "Open from 8. The caf\u00e9 is shut, so bring water."},
    {"Tess", "I'll bring the map. Meet at the gate?"},
    {nullptr, "See you at the gate."},
};
// The numbers are bar heights as a share of the plot's height, not parts of one total. drawDeck
// highlights index 1 and its caption names Coast, so the order matters.
const std::pair<const char*, double> kRegions[] = {
    {"North", 0.46}, {"Coast", 0.88}, {"City", 0.64}, {"Valley", 0.38}, {"Islands", 0.72}};
// Indexed together with kSignupLabels and signupField, so the order must match theirs. The third
// value is already bullets and is drawn like any other text.
const char* const kSignupValues[] = {"Ada Vale", "ada@fernway-labs.com",
                                     "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022", "Trail club"};

} // namespace

// Paints back to front: window, side pane, conversation rows, then the messages. Several positions
// are plain scene coordinates while others derive from W, so moving the window means adjusting
// both kinds.
void DemoScene::drawChat(QPainter& p) {
    const QRectF W = kStandardWindow;
    drawWindowBody(p, W);
    drawPane(p, W, 270, 0.88);
    const QColor avatars[] = {srgb(0.2, 0.55, 0.4), srgb(0.93, 0.45, 0.2), srgb(0.2, 0.47, 0.93), srgb(0.85, 0.3, 0.35)};
    for (int i = 0; i < 4; ++i) {
        const double y = W.top() + 56 + 62 * i;
        // Drawn before the avatar and texts so that it lies behind them. At 54 high in a 62 pitch
        // it leaves 8 free before the next row.
        if (i == 0) fillRound(p, {180, y - 6, 250, 54}, 8, srgb(0.86, 0.9, 0.97));
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(avatars[i]);
        p.drawEllipse(QRectF(192, y, 40, 40));
        p.restore();
        const QString name = str(kConversations[i].first);
        const QString initial = name.left(1);
        const TextStyle it = text(17, QFont::DemiBold, Qt::white);
        // 212 is the middle of the avatar, 192 plus half of 40; subtracting half the measured
        // width centres the letter.
        drawText(p, initial, {212 - measure(initial, it).width() / 2, y + 9}, it);
        drawText(p, name, {244, y + 2}, text(14, QFont::DemiBold, grey(0.12)));
        drawText(p, str(kConversations[i].second), {244, y + 21}, text(13, QFont::Normal, grey(0.45)));
    }
    const QRectF C(W.left() + 271, W.top(), W.width() - 271, W.height());
    drawText(p, QStringLiteral("Trail club"), {469, 116}, text(17, QFont::Bold, grey(0.1)));
    drawText(p, QStringLiteral("4 members"), {569, 119}, text(13, QFont::Normal, grey(0.5)));
    fillRect(p, {441, 154, 829, 1}, grey(0.9));
    const QRectF M(W.left() + 300, W.top() + 92, W.width() - 340, 300);
    double y = M.top() + 18;
    for (const auto& [sender, line] : kChatLines) {
        const QString t = str(line);
        // The same style serves measuring and drawing; otherwise the bubble would not fit its
        // text.
        const TextStyle ts = text(16, QFont::Normal, sender ? grey(0.1) : QColor(Qt::white));
        const QSizeF size = measure(t, ts);
        double x;
        QColor bubble;
        if (sender) {
            drawText(p, str(sender), {M.left() + 14, y}, text(12, QFont::DemiBold, grey(0.45)));
            // Only received messages have a name line, so they take 18 + 56 = 74 in height and own
            // ones 56. The four lines use 260 of the 300 in M, after a start 18 down.
            y += 18;
            x = M.left() + 4;
            bubble = grey(0.91);
        } else {
            // Own bubbles are aligned by their right edge, 10 inside M: a text 120 wide gives a
            // bubble 152 wide starting 162 from that edge.
            x = M.right() - 10 - (size.width() + 32);
            bubble = srgb(0.16, 0.47, 0.96);
        }
        // The radius is half the height, which makes the ends round; the 32 added to the width is
        // 16 of padding on each side.
        fillRound(p, {x, y, size.width() + 32, 40}, 20, bubble);
        drawText(p, t, {x + 16, y + (40 - size.height()) / 2}, ts);
        y += 56;
    }
    strokeRound(p, {C.left() + 24, W.bottom() - 62, C.width() - 48, 38}, 19, grey(0.82), 1);
    drawText(p, QStringLiteral("Message"), {483, 744}, text(15, QFont::Normal, grey(0.6)));
}

// Draws the slide list on the left and the third slide large on the right. Both charts read
// kRegions, so the small slide agrees with the large one.
void DemoScene::drawDeck(QPainter& p) {
    const QRectF W = kStandardWindow;
    drawWindowBody(p, W);
    drawPane(p, W, 210, 0.86, srgb(0.93, 0.94, 0.95));
    const QColor green = srgb(0.13, 0.56, 0.42);
    for (int i = 0; i < 5; ++i) {
        // 144 by 81 is 16:9, the same shape as the large slide.
        const QRectF T(W.left() + 46, W.top() + 56 + 112 * i, 144, 81);
        drawText(p, QString::number(i + 1), {192, T.top() + 2}, text(12, QFont::Medium, grey(0.5)));
        fillRect(p, T, Qt::white);
        fillRect(p, {T.left() + 10, T.top() + 10, 70, 6}, grey(0.8));
        if (i == 2) {
            for (int k = 0; k < 5; ++k) {
                const double v = kRegions[k].second;
                QColor c = green;
                c.setAlphaF(k == 1 ? 1.f : 0.45f);
                fillRect(p, {T.left() + 14 + 24 * k, T.bottom() - 10 - 50 * v, 14, 50 * v}, c);
            }
            strokeRound(p, T.adjusted(-3, -3, 3, 3), 4, srgb(0.2, 0.47, 0.93), 3);
        } else {
            fillRect(p, {T.left() + 10, T.top() + 26, 110, 4}, grey(0.88));
            fillRect(p, {T.left() + 10, T.top() + 36, 90, 4}, grey(0.88));
        }
    }
    const double sx = W.left() + 210 + 30, sy = W.top() + 70, sw = W.right() - 30 - sx;
    // 9 * 0.0625 is 9/16, so a slide 800 wide is 450 high; rounding keeps the height whole.
    const QRectF S(sx, sy, sw, std::round(sw * 9 * 0.0625));
    fillWithShadow(p, S, 0, Qt::white, 0.12, -2, 8);
    drawText(p, QStringLiteral("Where visitors come from"), {S.left() + 44, S.top() + 36}, text(32, QFont::Bold, grey(0.08)));
    drawText(p, QStringLiteral("Share of first visits by region"), {S.left() + 44, S.top() + 82},
             text(16, QFont::Normal, grey(0.45)));
    // Leaves 130 above for the two headings and 100 below for the region names.
    const QRectF P(S.left() + 60, S.top() + 130, S.width() - 120, S.height() - 130 - 100);
    const double slot = P.width() / 5;
    for (int i = 0; i < 5; ++i) {
        QColor c = green;
        c.setAlphaF(i == 1 ? 1.f : 0.4f);
        const double h = kRegions[i].second * P.height();
        // Each bar takes the middle 60 percent of its slot. With a slide of 800 by 450 a slot is
        // 136 wide, a bar 81.6, and Coast rises 193.6 of 220.
        const QRectF bar(P.left() + slot * i + 0.2 * slot, P.bottom() - h, 0.6 * slot, h);
        fillRound(p, bar, 5, c);
        const QString name = str(kRegions[i].first);
        const TextStyle nt = text(14, QFont::Medium, grey(0.35));
        drawText(p, name, {bar.center().x() - measure(name, nt).width() / 2, P.bottom() + 8}, nt);
    }
    fillRect(p, {P.left(), P.bottom(), P.width(), 1}, grey(0.85));
    // Placed 90 below the slide's edge, so it reads as a note beside the slide and not as part of
    // it.
    drawText(p, QStringLiteral("Coast leads; the islands doubled since spring."), {S.left(), S.bottom() + 90},
             text(15, QFont::Normal, grey(0.4)));
}

void DemoScene::drawSignup(QPainter& p) {
    const QRectF W = kStandardWindow;
    const QRectF F = kSignupForm;
    drawWindowBody(p, W);
    p.save();
    // The page colour is a plain rectangle; without this clip it would square off the window's
    // rounded lower corners.
    p.setClipPath(roundedPath(W, 12));
    fillRect(p, {W.left(), W.top() + 44, W.width(), W.height() - 44}, srgb(0.955, 0.96, 0.97));
    drawTrafficLights(p, W);
    p.restore();
    fillRect(p, {170, 140, 1100, 1}, grey(0.88));
    const TextStyle titleStyle = text(13, QFont::DemiBold, grey(0.3));
    const QString title = QStringLiteral("Create account");
    drawText(p, title, {W.center().x() - measure(title, titleStyle).width() / 2, W.top() + 14}, titleStyle);
    drawText(p, QStringLiteral("Create your team account"), {F.left(), W.top() + 70}, text(26, QFont::Bold, grey(0.1)));
    drawText(p, QStringLiteral("Free for teams of up to five."), {F.left(), W.top() + 108}, text(15, QFont::Normal, grey(0.45)));
    fillRound(p, F, 12, Qt::white);
    strokeRound(p, F, 12, grey(0.86), 1);
    // One index ties the label, its place, the field and the value together, so all four sources
    // need an entry for each i.
    for (int i = 0; i < 4; ++i) {
        drawText(p, str(kSignupLabels[size_t(i)]), signupLabelRect(i).topLeft(), text(13, QFont::DemiBold, grey(0.35)));
        const QRectF field = signupField(i);
        fillRound(p, field, 8, grey(0.985));
        strokeRound(p, field, 8, grey(0.8), 1);
        drawText(p, str(kSignupValues[i]), {field.left() + 14, field.top() + 12}, text(16, QFont::Normal, grey(0.12)));
    }
    // The box's middle lies at 267 + 9 = 276 below the form's top, the same as the button's at 252
    // + 24, so the two line up.
    const QRectF box(F.left() + 36, F.top() + 267, 18, 18);
    fillRound(p, box, 4, srgb(0.16, 0.47, 0.96));
    QPainterPath tick({box.left() + 4, box.center().y()});
    tick.lineTo(box.left() + 8, box.bottom() - 4);
    tick.lineTo(box.right() - 4, box.top() + 4);
    p.save();
    p.setPen(QPen(Qt::white, 2));
    // drawPath also fills an open path with the current brush, so the brush must be off for the
    // tick to stay a line.
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
    p.restore();
    drawText(p, QStringLiteral("Send me product news"), {box.right() + 10, box.top()}, text(15, QFont::Normal, grey(0.2)));
    // Ends 36 inside the form's right edge, mirroring the checkbox's 36 on the left.
    const QRectF button(F.right() - 36 - 200, F.top() + 252, 200, 48);
    fillRound(p, button, 8, srgb(0.16, 0.47, 0.96));
    const TextStyle bt = text(16, QFont::DemiBold, Qt::white);
    const QString label = QStringLiteral("Create Account");
    const QSizeF ls = measure(label, bt);
    drawText(p, label, {button.center().x() - ls.width() / 2, button.center().y() - ls.height() / 2}, bt);
    drawText(p, QStringLiteral("Already have an account? Sign in"), {F.left(), F.bottom() + 28},
             text(14, QFont::Normal, grey(0.45)));
}

} // namespace tw
