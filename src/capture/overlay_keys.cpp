#include "capture/overlay_keys.h"

#include "capture/loupe_readout.h"
#include "capture/overlay_view.h"
#include "capture/selection_geometry.h"
#include "platform/hotkeys.h"
#include "platform/keys.h"

#include <QKeyEvent>

namespace tw {

OverlayKey OverlayKey::of(const QKeyEvent& e) {
    OverlayKey k;
    if (e.nativeScanCode() != 0)
        if (auto code = keys::carbonForXKeycode(e.nativeScanCode())) k.code = *code;
    if (k.code == 0) {
        switch (e.key()) {
        case Qt::Key_Escape: k.code = OverlayKeyCode::escape; break;
        case Qt::Key_Space: k.code = OverlayKeyCode::space; break;
        case Qt::Key_Left: k.code = OverlayKeyCode::left; break;
        case Qt::Key_Right: k.code = OverlayKeyCode::right; break;
        case Qt::Key_Down: k.code = OverlayKeyCode::down; break;
        case Qt::Key_Up: k.code = OverlayKeyCode::up; break;
        default: break;
        }
    }
    if (e.key() >= Qt::Key_A && e.key() <= Qt::Key_Z)
        k.chars = QChar(u'a' + (e.key() - Qt::Key_A));
    else
        k.chars = e.text().toLower();
    k.shift = e.modifiers().testFlag(Qt::ShiftModifier);
    k.chord = (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
    return k;
}

OverlayKey OverlayKey::of(const TakenKey& t) {
    OverlayKey k;
    k.code = keys::carbonForXKeycode(t.xKeycode).value_or(0);
    k.chars = t.base.toLower();
    k.shift = (t.modifiers & HotkeyShift) != 0;
    k.chord = (t.modifiers & (HotkeyCtrl | HotkeyAlt | HotkeySuper)) != 0;
    return k;
}

namespace OverlayKeyTable {

bool handle(const OverlayKey& key, OverlayKeyTarget& session) {
    // A letter is a command only on its own (Shift aside).
    const QString letter = key.chord ? QString() : key.chars;
    if (key.repeat && !OverlayGeometry::arrowStep(key.code, key.shift)) {
        // A held toggle would flicker on and off: its repeats are taken and do nothing.
        return key.code == OverlayKeyCode::escape || key.code == OverlayKeyCode::space ||
               letter == QLatin1String("c") || letter == QLatin1String("f") || letter == QLatin1String("r");
    }
    if (key.code == OverlayKeyCode::escape) {
        session.cancelSession();
        return true;
    }
    const std::vector<OverlayView*> vs = session.views();
    const Point ptr = session.pointerLocation();
    // Window picking needs a picture to pick from; over live screens Space
    // is left to whoever wants it.
    if (key.code == OverlayKeyCode::space) {
        bool anyFrozen = false;
        for (OverlayView* v : vs) anyFrozen = anyFrozen || v->frozenImage.has_value();
        if (anyFrozen) {
            session.toggleWindowPicking();
            // The highlight shows or goes at once, without a pointer move.
            for (OverlayView* v : vs) v->movePointer(ptr);
            return true;
        }
    }
    // The view a key acts on: the one being dragged in, else the one under
    // the pointer.
    OverlayView* target = nullptr;
    for (OverlayView* v : vs)
        if (v->dragStart) {
            target = v;
            break;
        }
    if (!target)
        for (OverlayView* v : vs)
            if (v->windowFrame().contains(ptr)) {
                target = v;
                break;
            }
    if (!target) return false;
    if (letter == QLatin1String("c")) {
        if (key.shift)
            target->copyContrastLine();
        else
            target->copyPixelHex();
        return true;
    }
    if (letter == QLatin1String("f")) {
        const LoupeColorFormat f = LoupeColorFormats::next(LoupeColorFormats::current());
        LoupeColorFormats::setCurrent(f);
        target->showColorFormat(f);
        // The other displays' readouts follow the new format.
        for (OverlayView* v : vs)
            if (v != target) v->movePointer(ptr);
        return true;
    }
    if (letter == QLatin1String("r")) {
        session.toggleRuler();
        for (OverlayView* v : vs) v->refresh();
        return true;
    }
    const auto step = OverlayGeometry::arrowStep(key.code, key.shift);
    if (!step) return false;
    Point p = ptr + *step;
    if (!target->dragStart) p = OverlayGeometry::clamp(p, target->windowFrame());
    // A warp makes no pointer event: the views are told where it went. A
    // drag may cross displays, so every view hears of it then.
    if (session.warpPointer(p)) {
        if (target->dragStart) {
            for (OverlayView* v : vs) v->movePointer(p);
        } else {
            target->movePointer(p);
        }
    }
    return true;
}

} // namespace OverlayKeyTable
} // namespace tw
