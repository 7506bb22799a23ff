#pragma once
// One display's overlay view: follows the pointer, turns a press, drag and
// release into an area, a window pick or a cancel, shows the display's
// frozen picture once it arrives (holding a release made before that), and
// describes its drawing to its base view after every change. Points are
// the view's own: origin at the display's top-left, y down.
#include "capture/frozen_picture.h"
#include "capture/loupe_readout.h"
#include "capture/overlay_layers.h"
#include "capture/overlay_ruler.h"
#include "capture/selection_geometry.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <optional>

class QTimer;

namespace tw {

class OverlayController;

class OverlayView : public QWidget {
    Q_OBJECT
public:
    OverlayView(const Rect& frame, OverlayController* controller, uint32_t displayID, double scale);
    ~OverlayView() override;

    QPointer<OverlayController> controller;
    const uint32_t displayID;
    const double scale;

    // The frozen picture, or none to turn the view live; completes a parked release.
    void setFrozen(const std::optional<FrozenPicture>& picture);
    // A picture of the live screen taken before the window mapped, shown when
    // no compositing manager can show the screen through the window.
    void setBackdrop(const QImage& picture);
    void refresh();
    // The view as drawn, off screen, at its scale (previews and store artwork).
    std::optional<QByteArray> snapshotPNG();
    void movePointer(const Point& global);
    void finish(const Rect& local, bool isWindow, std::optional<QString> ownerName, std::optional<uint32_t> windowID);

    // Colour commands of the keys (they need a frozen picture).
    void copyPixelHex();
    void copyContrastLine();
    void showColorFormat(LoupeColorFormat format);

    // The frame of the view's window in global points.
    Rect windowFrame() const;

    // State, read by the controller and by tests.
    std::optional<QImage> frozenImage;
    std::optional<Point> dragStart;
    double dragDistance = 0;
    std::optional<OverlayWindowCandidate> clickedWindow;
    std::optional<OverlayWindowCandidate> highlightedWindow;
    Rect currentRect;
    Point pointer;
    bool pointerInside = false;
    bool previewHidesLoupe = false;
    std::optional<double> previewPillScale;
    std::optional<QString> copiedText;
    std::optional<RGB8> referenceColor;
    std::optional<PixelGrid> pixelGrid;
    // The text shown under the loupe now.
    std::optional<QString> loupeReadingShown;
    bool awaitingPicture = false;
    struct PendingFinish {
        Rect local;
        bool isWindow = false;
        std::optional<QString> ownerName;
        std::optional<uint32_t> windowID;
    };
    std::optional<PendingFinish> pendingFinish;

    OverlayBaseView* base() const { return base_; }
    OverlayPieceView* sizePiece() const { return sizePiece_; }
    // The floating pieces in drawing order: ruler, size, loupe.
    std::vector<OverlayPieceView*> pieces() const { return {rulerPiece_, sizePiece_, loupePiece_}; }

    // The pixel of the frozen picture under the pointer.
    Point pixelPoint(const QImage& image) const;
    static std::optional<RGB8> sample(const QImage& image, const Point& pixel);
    // The loupe pill's text and swatch colour; none without a frozen picture or colour.
    std::pair<std::optional<QString>, std::optional<RGB8>> loupeReading();
    // The ruler's guides and label, when the ruler shows.
    std::optional<OverlayRuler::Reading> rulerReading();
    OverlayPieceView* loupePiece() const { return loupePiece_; }
    OverlayPieceView* rulerPiece() const { return rulerPiece_; }

    // Event entry points in view points, for the event handlers and tests.
    void pressAt(const Point& local);
    void dragTo(const Point& local);
    void releaseAt(const Point& local);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    Rect bounds() const { return Rect(0, 0, width(), height()); }
    // An event's point in view points, the display's last pixel counting as its edge.
    Point eventPoint(const QMouseEvent& e) const;
    Point mouseGlobal() const;
    std::optional<RGB8> colorUnderPointer();
    void flashCopied(const std::optional<QString>& text, const QString& label);
    void placeSizePiece();
    void placeRulerPiece(const std::optional<QString>& label);
    void placeLoupePiece();

    OverlayBaseView* base_ = nullptr;
    OverlayPieceView* rulerPiece_ = nullptr;
    OverlayPieceView* sizePiece_ = nullptr;
    OverlayPieceView* loupePiece_ = nullptr;
    std::optional<std::pair<Point, std::optional<RGB8>>> sampled_;
    QTimer* copiedReset_ = nullptr;
};

} // namespace tw
