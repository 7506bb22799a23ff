/*
 * Runs one display's part of a selection session: mouse, key and pointer events become a
 * highlighted window or a dragged rectangle, and the outcome goes to the controller. The handlers
 * update the state and call refresh, which builds the base view's spec and places the three
 * floating pieces. Press, drag and release are tied together by dragStart, which is set only while
 * a drag is open. A selection released before its frozen picture arrives is parked until setFrozen
 * finishes it. View points have y down, while the controller's positions are global, so they are
 * converted on the way in and out.
 */
#include "capture/overlay_view.h"

#include "platform/widget_png.h"

#include "capture/overlay_controller.h"
#include "capture/overlay_loupe.h"
#include "diagnostics/journey_receipt.h"
#include "platform/capture.h"
#include "platform/clipboard.h"
#include "platform/screens.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <cmath>
#include <tuple>

namespace tw {

using namespace OverlayGeometry;

OverlayView::OverlayView(const Rect& frame, OverlayController* c, uint32_t id, double s)
    : controller(c), displayID(id), scale(s) {
    setGeometry(frame.toQt().toRect());
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    setAttribute(Qt::WA_NoSystemBackground);
    // Created before the pieces so that it lies beneath them, as Qt stacks later siblings on top.
    base_ = new OverlayBaseView(this);
    base_->setGeometry(rect());
    rulerPiece_ = new OverlayPieceView(this);
    sizePiece_ = new OverlayPieceView(this);
    loupePiece_ = new OverlayPieceView(this);
}

OverlayView::~OverlayView() = default;

void OverlayView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    base_->setGeometry(rect());
}

Rect OverlayView::windowFrame() const {
    const QWidget* w = window();
    const double H = controller ? controller->mainHeight() : screens::mainHeight();
    return screens::listToGlobal(Rect::fromQt(QRectF(w->geometry())), H);
}

Point OverlayView::mouseGlobal() const {
    if (controller) return controller->pointerLocation();
    const QPoint p = QCursor::pos();
    // Global points count y upwards: with a main display 1080 high, Qt's y 100 becomes 980.
    return {double(p.x()), screens::mainHeight() - p.y()};
}

void OverlayView::setBackdrop(const QImage& picture) {
    // A frozen picture takes precedence, so a live one that comes later does not replace it.
    if (!frozenImage) base_->setContents(picture);
}

void OverlayView::setFrozen(const std::optional<FrozenPicture>& picture) {
    awaitingPicture = false;
    frozenImage = picture ? std::optional<QImage>(picture->image) : std::nullopt;
    // Both caches were read from the previous picture and would give its colours for the new one.
    pixelGrid.reset();
    sampled_.reset();
    if (picture) base_->setContents(picture->image);
    refresh();
    if (pendingFinish) {
        // Copied and cleared before finish runs. awaitingPicture is already false at this point,
        // so finish delivers the selection instead of parking it again.
        const PendingFinish f = *pendingFinish;
        pendingFinish.reset();
        JourneyReceipt::releaseWaited();
        finish(f.local, f.isWindow, f.ownerName, f.windowID);
    }
}

void OverlayView::movePointer(const Point& g) {
    const Rect W = windowFrame();
    const bool inside = W.contains(g);
    const Point unclamped = globalToView(g, W);
    const Point p = reachingEdges(clamp(unclamped, bounds()), bounds(), scale);
    const bool changed = inside != pointerInside || !(p == pointer);
    pointerInside = inside;
    pointer = p;
    if (!dragStart) {
        std::optional<OverlayWindowCandidate> cand;
        // The session's own press state, not Qt's: a release that went to
        // another program after Escape would leave Qt's pressed for good.
        if (inside && controller && !controller->pointerPressed()) cand = controller->candidate(g);
        const bool same = (!cand && !highlightedWindow) ||
                          (cand && highlightedWindow && cand->rect == highlightedWindow->rect);
        // Stored even when the rectangle is unchanged, so that another window with the same frame
        // replaces the old one; only the redraw is skipped.
        highlightedWindow = cand;
        if (!changed && same) return;
    } else {
        // Measured to the unclamped point, so travel beyond the view's edge still counts. The
        // largest value is kept, so coming back to the start does not shrink it.
        dragDistance = std::max(dragDistance, distance(*dragStart, unclamped));
        const Rect r = spanned(*dragStart, p);
        const bool sameRect = r == currentRect;
        currentRect = r;
        if (!changed && sameRect) return;
    }
    refresh();
}

void OverlayView::pressAt(const Point& local) {
    if (controller) controller->setPointerPressed(true);
    pointer = clamp(local, bounds());
    pointerInside = true;
    dragStart = pointer;
    dragDistance = 0;
    JourneyReceipt::dragStarted();
    // releaseAt uses this window, found at the press, and not whatever lies under the pointer when
    // the button comes up. The highlight goes, since currentRect describes the selection from here
    // on.
    clickedWindow = controller ? controller->candidate(viewToGlobal(pointer, windowFrame())) : std::nullopt;
    highlightedWindow.reset();
    currentRect = Rect(0, 0, 0, 0);
    setFocus(Qt::MouseFocusReason);
    refresh();
}

void OverlayView::dragTo(const Point& local) {
    // A drag counts only after a press in this view.
    if (!dragStart) return;
    pointer = clamp(local, bounds());
    dragDistance = std::max(dragDistance, distance(*dragStart, local));
    currentRect = spanned(*dragStart, pointer);
    refresh();
}

void OverlayView::releaseAt(const Point& local) {
    // Reset even when no drag is open here; a press state left on would keep movePointer from
    // highlighting windows.
    if (controller) controller->setPointerPressed(false);
    if (!dragStart) return;
    pointer = clamp(local, bounds());
    dragDistance = std::max(dragDistance, distance(*dragStart, local));
    const Point s = *dragStart;
    // Ends the drag before the outcome is handled, so a refresh from there on no longer treats the
    // rectangle as being dragged. The start point was copied out first because release still needs
    // it.
    dragStart.reset();
    const Rect W = windowFrame();
    const bool picking = controller && controller->windowPickingEnabled();
    const Release r = release(s, pointer, dragDistance, picking ? clickedWindow : std::nullopt, W);
    switch (r.kind) {
    case Release::window:
        // Reading clickedWindow relies on release answering window only when it was given a
        // candidate.
        finish(r.local, true, clickedWindow->ownerName, clickedWindow->windowID);
        return;
    case Release::area:
        finish(r.local, false, std::nullopt, std::nullopt);
        return;
    case Release::cancel:
        if (controller) controller->finish(std::nullopt);
        return;
    }
}

void OverlayView::finish(const Rect& local, bool isWindow, std::optional<QString> ownerName,
                         std::optional<uint32_t> windowID) {
    // The crop below needs the picture, so the request is stored as it stands and setFrozen calls
    // this method again with the same values.
    if (awaitingPicture) {
        pendingFinish = PendingFinish{local, isWindow, ownerName, windowID};
        JourneyReceipt::selectionReleased();
        return;
    }
    OverlaySelection sel;
    sel.rect = viewToGlobal(local, windowFrame());
    if (frozenImage) {
        // Maps the selection from view points to picture pixels. If nothing is left of it, the
        // selection still goes out with its rectangle but without an image.
        const Rect crop = pixelCropRect(local, Size(width(), height()),
                                        Size(frozenImage->width(), frozenImage->height()));
        // Read in place: a grab kept from it names the frozen picture's file.
        if (!crop.isEmpty())
            sel.image = xcapture::partOf(
                *frozenImage, QRect(int(crop.minX()), int(crop.minY()), int(crop.width()), int(crop.height())));
    }
    sel.isWindow = isWindow;
    sel.windowOwnerName = std::move(ownerName);
    sel.windowID = windowID;
    if (controller) controller->finish(sel);
}

void OverlayView::refresh() {
    Rect selected = currentRect;
    // Outside a drag the highlighted window is the selection, cut to the part on this display; a
    // window that no longer overlaps it selects nothing.
    if (!dragStart && highlightedWindow) {
        const Rect W = windowFrame();
        const Rect part = highlightedWindow->rect.intersection(W);
        selected = (part.isNull() || part.isEmpty()) ? Rect(0, 0, 0, 0) : globalToView(part, W);
    }
    // The pixel ruler measures a frozen picture; a live overlay has none.
    const auto ruler = rulerReading();
    OverlayBaseSpec spec;
    spec.size = Size(width(), height());
    spec.selected = selected;
    spec.frozen = frozenImage.has_value();
    spec.dragging = dragStart.has_value();
    if (ruler) spec.ruler = ruler->lines;
    spec.awaiting = awaitingPicture;
    base_->apply(spec);
    placeSizePiece();
    placeRulerPiece(ruler ? std::optional<QString>(ruler->label) : std::nullopt);
    placeLoupePiece();
}

std::optional<OverlayRuler::Reading> OverlayView::rulerReading() {
    if (!frozenImage || !controller || !controller->rulerEnabled() || !pointerInside || dragStart) return std::nullopt;
    // Built when the ruler first needs it and kept until setFrozen drops it, so pointer moves over
    // one picture share a single grid.
    if (!pixelGrid) pixelGrid = PixelGrid::make(*frozenImage);
    if (!pixelGrid) return std::nullopt;
    return OverlayRuler::reading(*pixelGrid, pixelPoint(*frozenImage), Size(width(), height()), scale);
}

std::pair<std::optional<QString>, std::optional<RGB8>> OverlayView::loupeReading() {
    const auto c = colorUnderPointer();
    if (!c) return {std::nullopt, std::nullopt};
    return {OverlayLoupe::readingText(pointer, *c, referenceColor, LoupeColorFormats::current(), copiedText), c};
}

void OverlayView::placeSizePiece() {
    if (!dragStart || currentRect.isEmpty()) {
        sizePiece_->hide();
        return;
    }
    const double s = previewPillScale.value_or(scale);
    const QString text = sizeText(currentRect, s);
    const Size m = OverlayPill::measure(text, true);
    // The pill's text starts 10 points in, so 20 extra points leave the same margin at both ends.
    const Size pill(std::ceil(m.width) + 20, std::ceil(m.height) + 8);
    const Rect r = sizeLabelRect(pill, currentRect, Size(width(), height()));
    const QRect area = r.insetBy(-10, -10).toQt().toAlignedRect().intersected(rect());
    const QRect old = sizePiece_->geometry();
    // Captured by value, because the callback runs in a later paint event, when these locals are
    // gone.
    sizePiece_->paint = [text, r](QPainter& p) { OverlayPill::paint(p, text, r, true, std::nullopt); };
    sizePiece_->setGeometry(area);
    sizePiece_->show();
    sizePiece_->raise();
    // A changed geometry brings its own repaint. When it stays the same only the callback is new,
    // which Qt cannot notice.
    if (old == area) sizePiece_->update();
}

void OverlayView::placeRulerPiece(const std::optional<QString>& label) {
    if (!label) {
        rulerPiece_->hide();
        return;
    }
    // Measured in the same proportional style that the callback paints with; mixing the two styles
    // would make the pill too wide or too narrow.
    const Rect r = OverlayRuler::pillRect(OverlayPill::measure(*label, false), pointer, Size(width(), height()));
    const QRect area = r.insetBy(-10, -10).toQt().toAlignedRect().intersected(rect());
    const QRect old = rulerPiece_->geometry();
    rulerPiece_->paint = [text = *label, r](QPainter& p) { OverlayPill::paint(p, text, r, false, std::nullopt); };
    rulerPiece_->setGeometry(area);
    rulerPiece_->show();
    rulerPiece_->raise();
    if (old == area) rulerPiece_->update();
}

void OverlayView::placeLoupePiece() {
    // The loupe magnifies a frozen picture; a live overlay shows none.
    if (!frozenImage || !(pointerInside || dragStart) || previewHidesLoupe) {
        loupePiece_->hide();
        loupeReadingShown.reset();
        return;
    }
    std::optional<QString> text;
    std::optional<RGB8> swatch;
    // A drag shows the loupe without a reading, except while a message such as a copied colour is
    // up.
    if (!dragStart || copiedText) std::tie(text, swatch) = loupeReading();
    loupeReadingShown = text;
    const auto layout = OverlayLoupe::layout(pointer, Size(width(), height()),
                                             text ? std::optional<Size>(OverlayPill::measure(*text, true)) : std::nullopt);
    const QRect area = layout.area.toQt().toAlignedRect().intersected(rect());
    const QRect old = loupePiece_->geometry();
    const Point pixel = pixelPoint(*frozenImage);
    // QImage shares its pixels, so this copy is cheap, and it keeps them alive for the callback
    // even after frozenImage is replaced.
    const QImage picture = *frozenImage;
    const double s = scale;
    loupePiece_->paint = [picture, layout, pixel, s, text, swatch](QPainter& p) {
        OverlayLoupe::paint(p, picture, layout.loupe, pixel, s);
        if (text && layout.pill) OverlayPill::paint(p, *text, *layout.pill, true, swatch);
    };
    loupePiece_->setGeometry(area);
    loupePiece_->show();
    loupePiece_->raise();
    if (old == area) loupePiece_->update();
}

Point OverlayView::pixelPoint(const QImage& image) const {
    // At least 1, so a view without a size does not lead to a division by zero.
    const double w = std::max(1, width()), h = std::max(1, height());
    // Rounds down, then clamps, as the pointer may sit on the far edge. With 6400 pixels over 3200
    // points, x 10.7 gives pixel 21, and x 3200 gives 6400, which is held to 6399.
    const double x = std::min(std::max(std::floor(pointer.x * image.width() / w), 0.0), double(image.width() - 1));
    const double y = std::min(std::max(std::floor(pointer.y * image.height() / h), 0.0), double(image.height() - 1));
    return {x, y};
}

std::optional<RGB8> OverlayView::sample(const QImage& image, const Point& px) {
    if (image.isNull() || px.x < 0 || px.y < 0 || px.x >= image.width() || px.y >= image.height()) return std::nullopt;
    const QRgb c = image.pixel(int(px.x), int(px.y));
    return RGB8{uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c))};
}

std::optional<RGB8> OverlayView::colorUnderPointer() {
    if (!frozenImage) return std::nullopt;
    const Point px = pixelPoint(*frozenImage);
    // Remembers the last pixel read, so repeated questions about it do not go back to the image.
    // setFrozen clears this along with the picture.
    if (!sampled_ || !(sampled_->first == px)) sampled_ = std::make_pair(px, sample(*frozenImage, px));
    return sampled_->second;
}

void OverlayView::copyPixelHex() {
    const auto c = colorUnderPointer();
    if (!c) return;
    // From now on the reading under the loupe is the contrast against this colour, once the copied
    // message has gone.
    referenceColor = c;
    const QString text = LoupeColorFormats::string(LoupeColorFormats::current(), *c);
    flashCopied(text, QStringLiteral("Copied ") + text);
}

void OverlayView::copyContrastLine() {
    // There is nothing to compare with until copyPixelHex has set a colour.
    if (!referenceColor) return;
    const auto c = colorUnderPointer();
    if (!c) return;
    const QString line = ColorContrast::summary(*referenceColor, *c);
    flashCopied(line, QStringLiteral("Copied contrast"));
}

void OverlayView::showColorFormat(LoupeColorFormat f) {
    const auto c = colorUnderPointer();
    if (!c) return;
    // Passes no text, so the message appears while the clipboard keeps what it had.
    flashCopied(std::nullopt, LoupeColorFormats::displayName(f) + QStringLiteral("  ") + LoupeColorFormats::string(f, *c));
}

void OverlayView::flashCopied(const std::optional<QString>& text, const QString& label) {
    if (text) clipboard::setText(*text);
    copiedText = label;
    if (!copiedReset_) {
        copiedReset_ = new QTimer(this);
        copiedReset_->setSingleShot(true);
        connect(copiedReset_, &QTimer::timeout, this, [this] {
            copiedText.reset();
            refresh();
        });
    }
    // Starting a running timer begins its time anew, so a second message within the 800 ms is
    // shown for its full length.
    copiedReset_->start(800);
    refresh();
}

Point OverlayView::eventPoint(const QMouseEvent& e) const {
    return reachingEdges(Point::fromQt(e.position()), bounds(), scale);
}

void OverlayView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    pressAt(eventPoint(*e));
}

void OverlayView::mouseMoveEvent(QMouseEvent* e) {
    // If a drag is open but Qt does not report the button as held, the move goes on to
    // movePointer, which stretches the rectangle itself while dragStart is set.
    if (dragStart && (e->buttons() & Qt::LeftButton)) {
        dragTo(eventPoint(*e));
        return;
    }
    movePointer(mouseGlobal());
}

void OverlayView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    releaseAt(eventPoint(*e));
}

// Entering and leaving share one path, because the global position tells which it was. Outside the
// frame, movePointer clears pointerInside and, unless a drag is open, the highlight.
void OverlayView::enterEvent(QEnterEvent*) { movePointer(mouseGlobal()); }
void OverlayView::leaveEvent(QEvent*) { movePointer(mouseGlobal()); }

void OverlayView::keyPressEvent(QKeyEvent* e) {
    // A key the controller does not take goes on to Qt's default handling.
    if (controller && controller->handleKey(OverlayKey::of(*e))) return;
    QWidget::keyPressEvent(e);
}

std::optional<QByteArray> OverlayView::snapshotPNG() { return widgetpng::png(this, scale); }

} // namespace tw
