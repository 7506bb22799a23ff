/*
 * Chooses between light and dark and supplies the colours, palette and corner masks for each. The
 * look resolves in layers: this thread's drawing look, then the process override, then the
 * lightness of the application's window palette. Palette changes, seen by an event filter on the
 * application, and setOverride both lead to recheck, which compares with the last announced look
 * and signals only a difference. The drawing look is left out of that comparison, so painting
 * under another look does not stir the followers.
 */
#include "platform/appearance.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <cmath>

namespace tw {

namespace {
std::optional<Look> g_override;
// Held per thread, so one thread can draw dark while the others still resolve to the process's
// look.
thread_local std::optional<Look> t_drawingLook;

QColor rgba(int r, int g, int b, double a = 1.0) {
    QColor c(r, g, b);
    c.setAlphaF(float(a));
    return c;
}
} // namespace

Appearance& Appearance::instance() {
    static Appearance* self = new Appearance();  // lives for the process
    return *self;
}

Appearance::Appearance() : last_(Look::Light) {
    last_ = processLook();
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // The first call of instance() may come from a worker thread. Qt ignores an event filter
        // that lives in another thread than the object it watches, so the move must come before
        // the filter is installed.
        moveToThread(app->thread());
        app->installEventFilter(this);
    }
}

Look Appearance::systemLook() {
    // Without a GUI application there is no palette to ask, and the answer is light.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return Look::Light;
    const QColor window = QGuiApplication::palette().color(QPalette::Active, QPalette::Window);
    // The background alone decides: a window of (50, 50, 50) has a lightness near 0.2 and reads as
    // dark, one of (236, 236, 236) near 0.93 and reads as light.
    return window.lightnessF() < 0.5 ? Look::Dark : Look::Light;
}

Look Appearance::current() {
    if (t_drawingLook) return *t_drawingLook;
    return processLook();
}

Look Appearance::processLook() {
    return g_override ? *g_override : systemLook();
}

void Appearance::performAsCurrentDrawingLook(Look look, const std::function<void()>& fn) {
    // The earlier look is kept, not just cleared afterwards, so calls can nest: a light drawing
    // inside a dark one goes back to dark.
    const std::optional<Look> before = t_drawingLook;
    t_drawingLook = look;
    try {
        fn();
    } catch (...) {
        // An exception must not leave the thread stuck in the drawing look, so it is put back
        // before the exception travels on.
        t_drawingLook = before;
        throw;
    }
    t_drawingLook = before;
}

QString Appearance::name(Look look) {
    return look == Look::Dark ? QStringLiteral("dark") : QStringLiteral("light");
}

QString Appearance::name(ColorRole role) {
    switch (role) {
    case ColorRole::Label: return QStringLiteral("label");
    case ColorRole::SecondaryLabel: return QStringLiteral("secondaryLabel");
    case ColorRole::Separator: return QStringLiteral("separator");
    case ColorRole::WindowBackground: return QStringLiteral("windowBackground");
    case ColorRole::PanelBackground: return QStringLiteral("panelBackground");
    case ColorRole::SelectedContentBackground: return QStringLiteral("selectedContentBackground");
    case ColorRole::ControlAccent: return QStringLiteral("controlAccent");
    case ColorRole::SystemBlue: return QStringLiteral("systemBlue");
    case ColorRole::SystemRed: return QStringLiteral("systemRed");
    case ColorRole::SystemGreen: return QStringLiteral("systemGreen");
    }
    return {};
}

std::optional<Look> Appearance::override() {
    return g_override;
}

void Appearance::setOverride(std::optional<Look> look) {
    // Stored first, because recheck reads it through processLook(). Fixing dark on a desktop that
    // is already dark signals nothing. Nor does a call that creates the instance, since the
    // constructor then starts from the new override.
    g_override = look;
    instance().recheck();
}

std::optional<Look> Appearance::parseLook(QStringView text) {
    if (text.compare(u"light", Qt::CaseInsensitive) == 0)
        return Look::Light;
    if (text.compare(u"dark", Qt::CaseInsensitive) == 0)
        return Look::Dark;
    return std::nullopt;
}

bool Appearance::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        recheck();
    // The filter only listens; false lets the application handle the event as usual.
    return false;
}

void Appearance::recheck() {
    const Look now = processLook();
    if (now == last_)
        return;
    // Updated before the signal, so a slot that calls setOverride and comes back in here compares
    // with the look being announced, not the one before it.
    last_ = now;
    Q_EMIT changed(now);
}

QColor Appearance::ink(double alpha, Look look) {
    return look == Look::Dark ? rgba(255, 255, 255, alpha) : rgba(0, 0, 0, alpha);
}

QColor Appearance::color(ColorRole role, Look look) {
    const bool dark = look == Look::Dark;
    switch (role) {
    case ColorRole::Label:
        return dark ? rgba(255, 255, 255, 0.85) : rgba(0, 0, 0, 0.85);
    case ColorRole::SecondaryLabel:
        return dark ? rgba(255, 255, 255, 0.55) : rgba(0, 0, 0, 0.5);
    case ColorRole::Separator:
        return dark ? rgba(255, 255, 255, 0.1) : rgba(0, 0, 0, 0.1);
    case ColorRole::WindowBackground:
        return dark ? rgba(50, 50, 50) : rgba(236, 236, 236);
    case ColorRole::PanelBackground:
        return dark ? rgba(40, 40, 42, 0.96) : rgba(246, 246, 246, 0.96);
    case ColorRole::SelectedContentBackground:
        return dark ? rgba(0, 88, 208) : rgba(0, 100, 225);
    case ColorRole::ControlAccent:
    case ColorRole::SystemBlue:
        return dark ? rgba(10, 132, 255) : rgba(0, 122, 255);
    case ColorRole::SystemRed:
        return dark ? rgba(255, 69, 58) : rgba(255, 59, 48);
    case ColorRole::SystemGreen:
        return dark ? rgba(48, 209, 88) : rgba(52, 199, 89);
    }
    // Only a value outside the enumeration gets here; it yields an invalid colour.
    return {};
}

QPalette Appearance::palette(Look look) {
    const bool dark = look == Look::Dark;
    const QColor window = color(ColorRole::WindowBackground, look);
    const QColor text = dark ? QColor(230, 230, 230) : QColor(28, 28, 28);
    const QColor base = dark ? QColor(30, 30, 30) : QColor(255, 255, 255);
    const QColor button = dark ? QColor(70, 70, 70) : QColor(250, 250, 250);
    QColor accent = color(ColorRole::ControlAccent, look);
    accent.setAlphaF(1);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, dark ? QColor(40, 40, 40) : QColor(244, 245, 245));
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, dark ? QColor(140, 140, 140) : QColor(128, 128, 128));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(255, 255, 255));
    p.setColor(QPalette::Light, dark ? QColor(90, 90, 90) : QColor(255, 255, 255));
    p.setColor(QPalette::Midlight, dark ? QColor(75, 75, 75) : QColor(240, 240, 240));
    p.setColor(QPalette::Mid, dark ? QColor(55, 55, 55) : QColor(190, 190, 190));
    p.setColor(QPalette::Dark, dark ? QColor(25, 25, 25) : QColor(160, 160, 160));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0));
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    p.setColor(QPalette::Link, accent);
    // darker(120) divides the brightness by 1.2: the accent's strongest channel falls from 255 to
    // about 212.
    p.setColor(QPalette::LinkVisited, accent.darker(120));
    const QColor disabledText = dark ? QColor(120, 120, 120) : QColor(160, 160, 160);
    // The calls without a group set the active, inactive and disabled colours alike, so these
    // three must follow them or be overwritten.
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    return p;
}

// ---- rounded masks

QImage cornerMaskImage(double radius) {
    // Room for two corners and at least one pixel between them to stretch. A fractional size
    // rounds up: radius 8 gives 17 pixels, radius 8.3 gives 18.
    const int side = int(std::ceil(2 * radius + 1));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
    p.fillPath(path, Qt::black);
    return image;
}

QImage stretchedMask(const QImage& mask, double radius, const QSize& size) {
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (mask.isNull() || size.isEmpty()) return out;
    // At most half the mask, so that opposite caps never take the same source pixels.
    const int r = std::min({int(std::ceil(radius)), mask.width() / 2, mask.height() / 2});
    const int w = size.width(), h = size.height();
    // On a target too small for full caps they shrink to half of it. With r = 8 and a width of 10,
    // cw is 5, the columns are 0-5, 5-5 and 5-10, and the empty middle one is skipped below.
    const int cw = std::min(r, w / 2), ch = std::min(r, h / 2);
    const int mw = mask.width(), mh = mask.height();
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // The four caps keep their size; the centre row and column stretch.
    const int xs[] = {0, cw, w - cw, w};
    // The four arrays hold the cut lines of a three by three grid, in the target and in the mask.
    // A 17-pixel mask with r = 8 on a width of 100 gives 0, 8, 92, 100 from 0, 8, 9, 17: one
    // centre pixel spreads over 84.
    const int ys[] = {0, ch, h - ch, h};
    const int sx[] = {0, r, mw - r, mw};
    const int sy[] = {0, r, mh - r, mh};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const QRect target(xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j]);
            const QRect source(sx[i], sy[j], sx[i + 1] - sx[i], sy[j + 1] - sy[j]);
            if (!target.isEmpty() && !source.isEmpty()) p.drawImage(target, mask, source);
        }
    return out;
}

} // namespace tw
