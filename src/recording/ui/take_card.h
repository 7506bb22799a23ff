#pragma once
// The take card: one floating card for the take just saved, built from the
// after-grab cards' kit (panel, background, header, picture view, buttons,
// placement setting, Escape hold) but apart from their stack. It shows a
// poster from the middle of the take, its length, what was saved, an
// optional note, a close mark and Show, Play, Trim and Copy; a click on the
// poster plays the file with the desktop's player, dragging it drops the
// file into another program, and it fades like the other cards. Only one
// exists: a take closes every thumbnail card, and a thumbnail card closes it.
//
// Trim turns the card into a player with two handles; Trim there writes the
// kept range, puts the full take in the Trash, copies the file again,
// updates the history row and brings the card back ("Trimmed, saved and
// copied").
//
// The recording flow hands the card each saved take (show()); the
// application hands down what the card talks to. Frames are in the y-up
// global space. GUI thread only.
#include "cards/thumbnail_escape_hold.h"
#include "recording/recording_options.h"
#include "recording/saved_take.h"
#include "recording/take_range.h"
#include "recording/take_trim.h"
#include "recording/ui/take_history.h"
#include "system/geometry.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <tl/expected.hpp>
#include <vector>

class QMouseEvent;
class QTimer;
class QWindow;

namespace tw {

class BannerBodyLabel;
class Defaults;
class HistoryStore;
class TakePlayer;
class TakeTrimStrip;
class TakeVideoView;
class ThumbnailActionButton;
class ThumbnailCloseButton;
class ThumbnailContainerView;
class ThumbnailFadingLabel;
class ThumbnailImageView;
class ThumbnailPanel;

// What the card talks to, handed down by its owner; each has a default.
struct TakeCardEnv {
    Defaults* defaults = nullptr;  // the standard store when none
    // Every duration is multiplied by this (tests shorten them).
    double timeScale = 1;
    EscapeInput input = EscapeInput::system();
    // Closes every thumbnail card (the card stack's), before a take shows.
    std::function<void()> closeThumbnailCards;
    // Puts the file on the clipboard as its only object (the file URL and
    // the file managers' copied-files form).
    std::function<void(const QString& path)> writeClipboard;
    // Shows the file selected in the file manager.
    std::function<void(const QString& path)> reveal;
    // Opens the file with the desktop's player; false when it has none.
    std::function<bool(const QUrl& url)> play;
    // Drags the file out; whether a target took it.
    std::function<bool(const QString& path, const QPixmap& image, const QPoint& hotSpot, QWindow* source)> dragFile;
    // A take's poster no larger than the width (on a pool thread).
    std::function<QCoro::Task<std::optional<QImage>>(SavedTake take, int maxPixelWidth)> poster;
    // Trims the take's file to the range (on a pool thread), keeping the
    // trim's record at `record` when one is given (TakeTrim::apply).
    std::function<QCoro::Task<tl::expected<TakeTrim::Replaced, RecordingError>>(SavedTake take, TakeRange range,
                                                                                QString record)>
        trim;
    // Where a trim's record is kept until the history row has the trim (the
    // takes' work folder).
    std::function<tl::expected<QString, QString>()> workFolder;
    // Writes a history poster into the images folder.
    TakeHistory::Writer historyWriter;
    // Says why the History refused a trim of a take (a GIF's when `gif`);
    // only the log says it when empty.
    std::function<void(bool gif, const HistoryError& error)> trimRefused;
};

class TakeCardController : public QObject {
    Q_OBJECT
public:
    static constexpr double kWidth = 260;
    static constexpr double kMargin = 10;
    static constexpr double kInset = 16;
    static constexpr double kSlide = 14;
    static constexpr double kNoteWidth = 240;
    // Trim mode: the strip's height, the widest picture, the narrowest card.
    static constexpr double kStripHeight = 76;
    static constexpr double kTrimVideoWidth = 520;
    static constexpr double kTrimMinWidth = 460;
    // Waiting for the player: this many waits of this many milliseconds.
    static constexpr int kReadyWaits = 100;
    static constexpr int kReadyWaitMs = 50;
    static constexpr int kArriveMs = 180;
    static constexpr int kFadeMs = 300;
    static constexpr int kHoverMs = 120;
    static constexpr const char* kReceiptKey = "journey.recording";

    explicit TakeCardController(TakeCardEnv env = {}, QObject* parent = nullptr);
    ~TakeCardController() override;

    // The store a trim updates; the recording flow sets it before show().
    void setHistoryStore(std::weak_ptr<HistoryStore> store) { historyStore_ = std::move(store); }

    // Closes the thumbnail cards and any take card, then shows this take.
    void show(const SavedTake& take);
    // Closes the card; harmless when none shows.
    void dismiss();
    // A card view without a panel, for renderers and looks.
    ThumbnailContainerView* previewView(const QImage& poster, bool gif, double seconds,
                                        const std::optional<QString>& note, bool trimmed);
    // The card's content for a size, take and title.
    ThumbnailContainerView* buildCard(Size size, const SavedTake& take, const QString& title);
    void startFadeTimer();
    void fadeOut();
    void hoverChanged(bool inside);
    // Fetches the poster on a pool thread and puts it on the card.
    void loadPoster(const SavedTake& take);

    // The card's words and measures.
    static QString title(const SavedTake& take, bool rebuilt);
    // The notes a trim leaves: the full take in the Trash, replaced on a
    // volume without one, or the trim failed.
    static QString trashedNote();
    static QString replacedNote();
    static QString failedNote();
    // A take the trim player cannot read: nothing was tried.
    static QString unreadableNote();
    // Play found no program for the take.
    static QString noPlayerNote(bool gif);
    static double noteHeight(const std::optional<QString>& note);
    static Size cardSize(const SavedTake& take, const QString& title);
    static Rect posterFrame(Size card, double header, double noteHeight, const SavedTake& take);
    struct TrimLayout {
        double header = 0;
        Size video;
        Size card;
    };
    static TrimLayout trimLayout(const SavedTake& take);

    // The buttons, the poster's click and drag.
    void closeAction();
    void showAction();
    void playAction();
    void copyAction();
    void trimAction() { enterTrim(); }
    void beginDrag(ThumbnailImageView* view, QMouseEvent* event);

    // Trim mode.
    void enterTrim();
    // The user's choice on the strip: Trim (true) or Cancel.
    void trimEnded(bool trim, TakeTrimStrip* strip);
    // Rebuilds the normal card with that note.
    void leaveTrim(const std::optional<QString>& note);

    // State, for the owner and for checks.
    const std::optional<SavedTake>& take() const { return take_; }
    ThumbnailPanel* panel() const;
    bool hasFadeTimer() const { return fadeTimer_ != nullptr; }
    bool isDragging() const { return dragging_; }
    bool inTrimMode() const;
    bool isTrimRunning() const { return trimRunning_; }
    const ThumbnailEscapeHold& escapeHold() const { return escapeHold_; }
    ThumbnailImageView* posterView() const;
    ThumbnailFadingLabel* lengthLabel() const;
    ThumbnailCloseButton* closeButton() const;
    ThumbnailActionButton* copyButton() const;
    BannerBodyLabel* titleField() const;
    TakeTrimStrip* strip() const;
    TakePlayer* player() const { return player_; }
    TakeVideoView* videoView() const;
    std::vector<ThumbnailActionButton*> actionButtons() const;
    ThumbnailActionButton* actionButton(const QString& title) const;

Q_SIGNALS:
    // A trim's file work, clipboard, receipt and card are done.
    void trimFinished();

private:
    Defaults& defaults() const;
    int ms(int base) const;
    ThumbnailPanel* makePanel(bool takesFocus);
    void placePanel(ThumbnailPanel* panel, Size size, const Rect& visibleFrame, bool slideIn);
    void dropFadeTimer();
    void dropPlayer();
    void setHoverLook(bool inside, bool animated);
    void waitForPlayer();
    QCoro::Task<> runTrim(SavedTake take, TakeRange range, QElapsedTimer since);
    QCoro::Task<> fetchPoster(SavedTake take, uint64_t generation);
    void removeSourceMovie(const SavedTake& take);

    TakeCardEnv env_;
    ThumbnailEscapeHold escapeHold_;
    std::weak_ptr<HistoryStore> historyStore_;
    std::optional<SavedTake> take_;
    QPointer<ThumbnailPanel> panel_;
    QTimer* fadeTimer_ = nullptr;
    bool fading_ = false;
    bool dragging_ = false;
    QPointer<ThumbnailImageView> posterView_;
    QPointer<ThumbnailFadingLabel> lengthLabel_;
    QPointer<ThumbnailCloseButton> closeButton_;
    QPointer<ThumbnailActionButton> copyButton_;
    QPointer<BannerBodyLabel> titleField_;
    // Trim mode.
    QPointer<TakeTrimStrip> strip_;
    QPointer<TakeVideoView> videoView_;
    TakePlayer* player_ = nullptr;
    QTimer* readyTimer_ = nullptr;
    int readyWaits_ = 0;
    bool trimRunning_ = false;
    uint64_t posterGeneration_ = 0;  // only the latest poster asked for is shown
    // Source movies of closed GIF takes that wait for the running trim.
    std::vector<QString> removeAfterTrim_;
};

} // namespace tw
