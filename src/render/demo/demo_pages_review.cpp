// The launch-review document and the travel article.
#include "render/demo/demo_scene.h"

#include <QPainter>
#include <QPainterPath>

namespace tw {

namespace {

using S = DemoScene;

// The tables below hold plain char pointers, so each use decodes one as UTF-8 and makes a new
// QString.
QString str(const char* s) { return QString::fromUtf8(s); }

// The number is a week from 1 to 8, which drawMilestones turns into a place on its line; a week
// outside that range would land beyond the line's ends. The first two entries are drawn as reached
// by their index, so the order matters too.
const std::pair<int, const char*> kMilestones[] = {{1, "Beta"}, {3, "Press kit"}, {7, "Launch"}, {8, "Review"}};
const char* const kSidebar[] = {"Overview", "Launch", "Metrics", "Notes"};
const char* const kParagraphs[] = {
    "The outer islands sit an hour off the coast, close enough for a day and far enough to feel like a trip. "
    "Most visitors come for the tide pools and leave with sand in every pocket.",
    "Start early. The north shore is best at low water, when the rocks open into pools of crabs and anemones, "
    "and the light is still soft.",
};
const char* const kLinks[] = {"Where to eat on the pier", "Tide tables", "What to pack"};

} // namespace

// Paints from back to front: window, pane, sidebar labels, then the cards with their contents. Bar
// and task positions come from barRect and taskLabelRect, so a caller that asks those for a
// position gets the place painted here.
void DemoScene::drawDocument(QPainter& p) {
    const QRectF W = kStandardWindow;
    drawWindowBody(p, W, 0.22);
    // The pane ends at x = 170 + 210 = 380, and the page's text starts at 170 + 236 = 406, which
    // is also the left edge of the chart card.
    drawPane(p, W, 210, 0.88);
    for (int i = 0; i < 4; ++i) {
        // The highlight goes under the second label and is filled before the text so that the text
        // stays visible. It starts at y = 96 + 88 = 184, and the label's box 4 points lower at
        // 188.
        if (i == 1) fillRound(p, {W.left() + 10, W.top() + 58 + 30, 190, 26}, 6, srgb(0.86, 0.9, 0.97));
        drawText(p, str(kSidebar[i]), {W.left() + 26, W.top() + 62 + 30 * i}, text(13, QFont::Medium, grey(0.25)));
    }
    drawText(p, QStringLiteral("Launch Review"), {W.left() + 236, W.top() + 54}, text(30, QFont::Bold, grey(0.1)));
    drawText(p, QStringLiteral("This week"), {W.left() + 236, W.top() + 98}, text(15, QFont::Normal, grey(0.45)));
    drawCard(p, kChartCard, QStringLiteral("Weekly visits"));
    // Index 5 is week six, the tallest bar at 0.92. It alone is opaque, which matches the note
    // about the peak painted further down.
    for (int i = 0; i < 8; ++i) fillRound(p, barRect(i), 4, srgb(0.2, 0.47, 0.93, i == 5 ? 1 : 0.45));
    drawCard(p, kTasksCard, QStringLiteral("Launch tasks"));
    for (int i = 0; i < 4; ++i) {
        // Rows start at y = 316, 362, 408 and 454. The x of 856 below is kTasksCard.left() + 22,
        // the same left edge taskLabelRect returns, and the text style is the one it measures
        // with; change these together or the rectangle no longer fits the label.
        const double y = taskLabelRect(i).top();
        if (i > 0) fillRect(p, {kTasksCard.left() + 20, y - 12, kTasksCard.width() - 40, 1}, grey(0.9));
        drawText(p, str(kTasks[size_t(i)].first), {856, y}, text(15, QFont::Normal, grey(0.15)));
        const QString status = str(kTasks[size_t(i)].second);
        const TextStyle t = text(13, QFont::DemiBold, status == QLatin1String("Done") ? srgb(0.1, 0.5, 0.25) : grey(0.4));
        // Right-aligned by hand: the text starts its own measured width to the left of x = 1244 -
        // 22 = 1222. It must be measured with the style it is drawn in.
        drawText(p, status, {kTasksCard.right() - 22 - measure(status, t).width(), y + 1}, t);
    }
    drawMilestones(p);
    // The note sits above the tasks card: its box runs from y = 154 to 198, and the card starts at
    // 246.
    drawTextIn(p, QStringLiteral("Visits peaked in week six.\nNext: pricing page copy."),
               {kTasksCard.left() + 22, W.top() + 58, 380, 44}, text(15, QFont::Normal, grey(0.3)));
}

void DemoScene::drawMilestones(QPainter& p) {
    const QRectF card = kMilestonesCard;
    drawCard(p, card, QStringLiteral("Milestones"));
    // With the card at 406 to 1244 the line runs from x = 466 to 1184, a span of 718 for the seven
    // steps between week 1 and week 8.
    const double y = card.top() + 72, x0 = card.left() + 60, span = (card.right() - 60) - x0;
    const QColor blue = srgb(0.2, 0.47, 0.93);
    fillRect(p, {x0, y - 1.5, span, 3}, grey(0.86));
    // Two sevenths of the span end at week 3, the second milestone. This has to agree with the k <
    // 2 test below, which fills the dots up to that same milestone.
    fillRect(p, {x0, y - 1.5, 2 * span / 7, 3}, blue);
    for (int k = 0; k < 4; ++k) {
        const auto& [week, title] = kMilestones[k];
        // Week 1 falls on the line's left end and week 8 on its right end; week 7 gives 466 + 718
        // * 6 / 7, about 1081. The span is a double and comes first, so the division does not
        // truncate.
        const double c = x0 + span * (week - 1) / 7;
        const QRectF dot(c - 8, y - 8, 16, 16);
        p.save();
        if (k < 2) {
            p.setPen(Qt::NoPen);
            p.setBrush(blue);
        } else {
            p.setPen(QPen(grey(0.7), 2));
            // The white fill hides the grey line that would otherwise run through the hollow dot.
            p.setBrush(Qt::white);
        }
        p.drawEllipse(dot);
        p.restore();
        const QString label = QStringLiteral("Week %1").arg(week);
        const TextStyle lt = text(13, QFont::DemiBold, grey(0.45));
        drawText(p, label, {c - measure(label, lt).width() / 2, y + 20}, lt);
        const TextStyle tt = text(15, QFont::Normal, grey(0.15));
        drawText(p, str(title), {c - measure(str(title), tt).width() / 2, y + 40}, tt);
    }
}

void DemoScene::drawArticle(QPainter& p) {
    const QRectF A = kArticleWindow;
    // The window goes down before the clip is set, since its shadow lies outside the frame and the
    // clip would cut it away.
    drawWindowBody(p, A);
    p.save();
    // The sheet reaches from y = 142 to 1042 while the window ends at 864. The clip cuts it there
    // and keeps the square fills out of the rounded corners.
    p.setClipPath(roundedPath(A, 12));
    fillRect(p, {A.left(), A.top() + 52, A.width(), A.height() - 52}, srgb(0.9, 0.91, 0.93));
    fillRect(p, {A.left(), A.top(), A.width(), 52}, srgb(0.97, 0.97, 0.975));
    fillRect(p, {A.left(), A.top() + 52, A.width(), 1}, grey(0.85));
    drawTrafficLights(p, A);
    const TextStyle titleStyle = text(13, QFont::DemiBold, grey(0.2));
    const QString title = QStringLiteral("island-guide.png");
    drawText(p, title, {A.center().x() - measure(title, titleStyle).width() / 2, A.top() + 17}, titleStyle);
    drawText(p, QStringLiteral("100%"), {A.right() - 58, A.top() + 18}, text(12, QFont::Medium, grey(0.45)));
    const QRectF sheet = kArticleSheet;
    fillWithShadow(p, sheet, 0, Qt::white, 0.12, -2, 8);
    const double x = sheet.left() + 40;
    drawText(p, QStringLiteral("Travel"), {x, sheet.top() + 30}, text(13, QFont::DemiBold, srgb(0.1, 0.42, 0.8)));
    drawText(p, QStringLiteral("A day on the outer islands"), {x, sheet.top() + 52}, text(32, QFont::Bold, grey(0.08)));
    drawText(p, QStringLiteral("By the weekend desk \u00b7 6 min read"), {x, sheet.top() + 100},
             text(13, QFont::Normal, grey(0.45)));
    // The width comes to 970 - 40 - 350 - 40 = 540, the same as the text column. The photo spans x
    // = 360 to 900 and leaves 40 points before the side box at 940.
    const QRectF photo(x, sheet.top() + 134, sheet.width() - 40 - 350 - 40, 270);
    drawShoreline(p, photo);
    drawText(p, QStringLiteral("Low tide on the north shore."), {x, photo.bottom() + 10}, text(12, QFont::Normal, grey(0.5)));
    const TextStyle body = text(16, QFont::Normal, grey(0.18));
    // boundingRect measures with the painter's current font, so the body font is set for the two
    // measurements. Width and flags match those of drawTextIn, so the lines break in the same
    // places when drawn.
    p.save();
    p.setFont(body.font);
    const QRectF m1 = p.boundingRect(QRectF(0, 0, 540, 400), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, str(kParagraphs[0]));
    const QRectF m2 = p.boundingRect(QRectF(0, 0, 540, 400), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, str(kParagraphs[1]));
    p.restore();
    const double top = photo.bottom() + 42;
    drawTextIn(p, str(kParagraphs[0]), {x, top, 540, m1.height() + 4}, body);
    // The second paragraph starts 18 points below the measured end of the first, so it moves along
    // when the font wraps the text differently.
    drawTextIn(p, str(kParagraphs[1]), {x, top + m1.height() + 18, 540, m2.height() + 4}, body);
    const QRectF side = kArticleSide;
    fillRound(p, side, 10, srgb(0.92, 0.95, 1.0));
    fillRound(p, {side.left(), side.top(), 4, side.height()}, 2, srgb(0.1, 0.42, 0.8));
    drawText(p, QStringLiteral("Getting there"), {side.left() + 18, side.top() + 16}, text(16, QFont::DemiBold, grey(0.1)));
    drawTextIn(p, QStringLiteral("First ferry 7:40, north pier.\nLast boat back at 6:30."), copyRect(),
               text(15, QFont::Normal, grey(0.15)));
    drawText(p, QStringLiteral("Also in this guide"), {side.left(), side.bottom() + 28}, text(14, QFont::DemiBold, grey(0.35)));
    // The side box ends at y = 326, so the rules fall at 382, 422 and 462, each with its link 10
    // points below.
    for (int i = 0; i < 3; ++i) {
        fillRect(p, {side.left(), side.bottom() + 56 + 40 * i, side.width(), 1}, grey(0.9));
        drawText(p, str(kLinks[i]), {side.left(), side.bottom() + 66 + 40 * i}, text(15, QFont::Normal, srgb(0.1, 0.42, 0.8)));
    }
    p.restore();
}

void DemoScene::drawShoreline(QPainter& p, const QRectF& r) {
    p.save();
    // Intersecting keeps the window clip that drawArticle has set; Qt's default operation would
    // replace it until the restore.
    p.setClipPath(roundedPath(r, 8), Qt::IntersectClip);
    verticalGradient(p, r, srgb(0.53, 0.76, 0.95), srgb(0.86, 0.94, 1.0));
    p.setPen(Qt::NoPen);
    p.setBrush(srgb(1.0, 0.86, 0.35));
    p.drawEllipse(QRectF(r.left() + 0.68 * r.width(), r.top() + 0.22 * r.height(), 54, 54));
    const QRectF sea(r.left(), r.top() + 0.58 * r.height(), r.width(), 0.42 * r.height());
    verticalGradient(p, sea, srgb(0.12, 0.5, 0.72), srgb(0.06, 0.33, 0.55));
    const struct { double x0, L, H; QColor c; } islands[] = {
        {r.left() - 30, 0.5 * r.width(), 0.3 * r.height(), srgb(0.2, 0.55, 0.33)},
        {r.left() + 0.55 * r.width(), 0.6 * r.width(), 0.22 * r.height(), srgb(0.14, 0.45, 0.28)},
    };
    // Each island stands 6 points below the top of the sea. The factors 1.6 and 0.9 place control
    // points the curve does not reach; the hill itself rises to about 0.95 H. One island starts
    // left of the photo and the other ends right of it, and the clip trims both.
    for (const auto& is : islands) {
        const double y0 = sea.top() + 6;
        QPainterPath path({is.x0, y0});
        path.cubicTo({is.x0 + 0.3 * is.L, y0 - 1.6 * is.H}, {is.x0 + 0.7 * is.L, y0 - 0.9 * is.H}, {is.x0 + is.L, y0});
        path.closeSubpath();
        p.fillPath(path, is.c);
    }
    p.setPen(QPen(grey(1, 0.55), 2));
    const QPointF waves[] = {{0, 0}, {37, 22}, {74, 44}, {21, 66}};
    // Four strokes, each 80 points long, in rows 22 points apart; the x offsets keep them from
    // lining up.
    for (const QPointF d : waves)
        p.drawLine(QPointF(r.left() + 40 + d.x(), sea.top() + 24 + d.y()), QPointF(r.left() + 120 + d.x(), sea.top() + 24 + d.y()));
    p.restore();
}

} // namespace tw
