/*
 * Shows a saved take as a corner card with its poster, length, note and buttons, and turns that
 * card into a trim editor and back. show replaces the card that is up, starts the fade timer and
 * loads the poster; hovering stops the fade, and dismiss drops both the panel and the take.
 * enterTrim swaps in a panel with a player and a strip, waitForPlayer polls until trimming can
 * begin, trimEnded checks the range and runTrim does the work. leaveTrim then builds the ordinary
 * card again with a note. Coroutines can outlast the controller, so they check it after each wait.
 */
#include "recording/ui/take_card.h"

#include "cards/banner.h"
#include "cards/banner_views.h"
#include "cards/card_fade.h"
#include "cards/global_space.h"
#include "cards/thumbnail_controller.h"
#include "cards/thumbnail_views.h"
#include "core/app_settings.h"
#include "core/brand.h"
#include "core/image_writer.h"
#include "diagnostics/use_receipts.h"
#include "platform/appearance.h"
#include "platform/clipboard.h"
#include "platform/drag.h"
#include "recording/pending_take.h"
#include "recording/take_player.h"
#include "recording/take_saver.h"
#include "recording/take_trim_record.h"
#include "recording/take_words.h"
#include "recording/ui/take_trim_views.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/log.h"
#include "system/workspace.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>
#include <qcoro/qcorofuture.h>

#include <cmath>

namespace tw {

namespace {

QFont noteFont() { return systemFont(11, QFont::Normal); }

// The note's grey: light on the dark look, dark on the light one.
QColor noteInk(Look look) { return look == Look::Dark ? QColor::fromRgbF(0.8f, 0.8f, 0.8f) : QColor::fromRgbF(0.3f, 0.3f, 0.3f); }

QFont lengthFont() { return systemFont(11, QFont::Medium); }

// The note's lines wrapped at a width; their height.
double layNote(QTextLayout& layout, double width) {
    QTextOption option;
    // Breaks between words where it can, and inside a word only when that word alone is wider than
    // the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // Lines are stacked from the top, so y ends as the sum of their heights; noteHeight needs
        // that sum, paintEvent only the positions.
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

// The note under the poster: wrapped text in the note's font and grey.
class TakeNoteLabel : public QWidget {
public:
    TakeNoteLabel(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
        setAccessibleName(text_);
        // The grey is chosen at paint time, so a repaint is all that a change of look needs.
        connect(&Appearance::instance(), &Appearance::changed, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(noteInk(Appearance::effectiveLook(this)));
        // Laid out again for each paint, with the font and wrapping that noteHeight measured with;
        // if the two differed, the text would not fit the space kept for it.
        QTextLayout layout(text_, noteFont());
        layNote(layout, width());
        layout.draw(&p, QPointF(0, 0));
    }

private:
    QString text_;
};

// The default trim: the file work on a pool, the take in the Trash of its volume.
QCoro::Task<tl::expected<TakeTrim::Replaced, RecordingError>> trimOnPool(SavedTake take, TakeRange range,
                                                                         QString record) {
    // Everything is captured by value, because the pool thread may still be working after the card
    // is gone.
    auto work = [take, range, record] { return TakeTrim::apply(take, range, TakeTrim::Trash::system(), record); };
    QFuture<tl::expected<TakeTrim::Replaced, RecordingError>> running = runOn(Priority::UserInitiated, work);
    tl::expected<TakeTrim::Replaced, RecordingError> done = co_await running;
    co_return done;
}

// The trimmed take's history row, then its trim's record: until the row has
// the trim, the record lets a launch bring it up to date.
QCoro::Task<> trimRow(SavedTake take, std::shared_ptr<HistoryStore> store, TakeHistory::Writer writer,
                      TakeHistory::Poster poster, TakeHistory::Refused refused, QString record) {
    QCoro::Task<> updating = TakeHistory::trimmed(std::move(take), std::move(store), std::move(writer),
                                                  std::move(poster), std::move(refused));
    co_await updating;
    // The record is empty when runTrim found no work folder; then there is no file to remove.
    if (!record.isEmpty()) QFile::remove(record);
}

// A GIF take's movie and its record belong to the program alone: removed
// off the GUI thread, the movie first (a record left without its movie is
// dropped at the next launch).
void removeTakeMovie(const QString& path) {
    runOn(Priority::Background, [path] {
        QFile::remove(path);
        PendingTake::remove(path);
    });
}

} // namespace

QString TakeCardController::trashedNote() { return QStringLiteral("The full take is in the Trash."); }
QString TakeCardController::replacedNote() {
    return QStringLiteral("This disk has no Trash, so the full take was replaced.");
}
QString TakeCardController::failedNote() { return QStringLiteral("The trim could not be saved. The take is unchanged."); }
QString TakeCardController::unreadableNote() {
    return QStringLiteral("This take can not be read, so it was not trimmed.");
}
QString TakeCardController::noPlayerNote(bool gif) {
    return gif ? QStringLiteral("There is no program to show this GIF.")
               : QStringLiteral("There is no player for this movie.");
}

// Fills each hook that was left empty with the real system call, so the other methods can call
// them without a test. closeThumbnailCards, trimRefused and input.activePid get no default and are
// tested where they are used. The escape hold is built from env_, so env_ has to be declared
// before it in the class.
TakeCardController::TakeCardController(TakeCardEnv env, QObject* parent)
    : QObject(parent), env_(std::move(env)), escapeHold_(env_.input, ThumbnailEscapeHold::kSeconds * env_.timeScale) {
    if (!env_.writeClipboard) env_.writeClipboard = [](const QString& path) { clipboard::setFile(path); };
    if (!env_.reveal) env_.reveal = [](const QString& path) { workspace::reveal(path); };
    if (!env_.play) env_.play = [](const QUrl& url) { return workspace::openFile(url.toLocalFile()); };
    if (!env_.dragFile)
        env_.dragFile = [](const QString& path, const QPixmap& image, const QPoint& hotSpot, QWindow* source) {
            return drag::fileOut(path, image, hotSpot, source);
        };
    if (!env_.poster) env_.poster = &TakeTrim::poster;
    if (!env_.trim) env_.trim = &trimOnPool;
    if (!env_.workFolder) env_.workFolder = [] { return TakeFiles::workFolder(); };
    if (!env_.historyWriter)
        env_.historyWriter = [](const QImage& picture, const QString& kind) { return ImageWriter::savePNG(picture, kind); };
}

TakeCardController::~TakeCardController() {
    dropFadeTimer();
    dropPlayer();
    if (panel_) {
        panel_->stopAnimation();
        panel_->hide();
        panel_->deleteLater();
    }
    // A GIF take's movie is ours alone; a trim still running keeps its own.
    if (take_ && take_->sourceMovie && !trimRunning_) {
        // Removed directly here, not on the pool, but in the same order as removeTakeMovie: the
        // movie, then its record.
        QFile::remove(take_->sourceMovie->toLocalFile());
        PendingTake::remove(take_->sourceMovie->toLocalFile());
    }
}

ThumbnailPanel* TakeCardController::panel() const { return panel_; }
ThumbnailImageView* TakeCardController::posterView() const { return posterView_; }
ThumbnailFadingLabel* TakeCardController::lengthLabel() const { return lengthLabel_; }
ThumbnailCloseButton* TakeCardController::closeButton() const { return closeButton_; }
ThumbnailActionButton* TakeCardController::copyButton() const { return copyButton_; }
BannerBodyLabel* TakeCardController::titleField() const { return titleField_; }
TakeTrimStrip* TakeCardController::strip() const { return strip_; }
// The strip pointer doubles as the mode flag: enterTrim sets it and dropPlayer clears it, so
// dropping the player also ends trim mode.
bool TakeCardController::inTrimMode() const { return !strip_.isNull(); }
TakeVideoView* TakeCardController::videoView() const { return videoView_; }

Defaults& TakeCardController::defaults() const { return env_.defaults ? *env_.defaults : Defaults::standard(); }

// Scales a base time in milliseconds: 250 at a time scale of 0.5 gives 125. A very small scale can
// round to 0, which is why waitForPlayer puts a floor of 1 under its interval.
int TakeCardController::ms(int base) const { return int(std::lround(base * env_.timeScale)); }

// ---------------------------------------------------------------- words and measures

QString TakeCardController::title(const SavedTake& take, bool rebuilt) {
    // The trimmed wording appears only on a card that was built again. A rebuilt card whose take
    // was not trimmed, as after a first trim that failed, keeps the saved wording.
    if (rebuilt && take.trimmed) return QStringLiteral("Trimmed, saved and copied");
    return take.gif ? QStringLiteral("GIF saved and copied") : QStringLiteral("Recording saved and copied");
}

double TakeCardController::noteHeight(const std::optional<QString>& note) {
    if (!note) return 0;
    QTextLayout layout(*note, noteFont());
    // Rounded up so the last line is not cut, plus 8 points of gap: lines adding up to 26.8 give
    // 27 + 8 = 35. The label is W - 2 * kMargin wide, so the measure holds only while kNoteWidth
    // equals that.
    return std::ceil(layNote(layout, kNoteWidth)) + 8;
}

Size TakeCardController::cardSize(const SavedTake& take, const QString& title) {
    // The picture's band depends on the take's pixel size. The fixed 8 + 46 + 6 makes 60: 6 points
    // below the buttons, 46 for the buttons and 8 above them. posterFrame and buildCard start the
    // note at that same 60, so the three have to change together.
    const double picture =
        ThumbnailController::previewBand(int(std::lround(take.pixelSize.width)), int(std::lround(take.pixelSize.height)));
    return Size(kWidth, ThumbnailController::headerHeight(title) + picture + 8 + 46 + 6 + noteHeight(take.note));
}

Rect TakeCardController::posterFrame(Size card, double header, double note, const SavedTake& take) {
    // Counted upwards from the card's bottom edge: 60 points for the buttons, then the note, and
    // the poster gets what is left below the header.
    const Rect box(kMargin, 60 + note, card.width - 2 * kMargin, card.height - header - 60 - note);
    const double pw = take.pixelSize.width, ph = take.pixelSize.height;
    double w = box.width(), h = box.height();
    if (pw > 0 && ph > 0 && box.width() > 0 && box.height() > 0) {
        // Fits the picture into the box in its own shape and never enlarges it, as the scale stops
        // at 1. A 1920 by 1080 take in a box of 240 by 150 gets min(0.139, 0.125, 1) = 0.125, so
        // 240 by 135 with 7.5 points free above and below. A take without a size skips this and
        // fills the box.
        const double k = std::min({box.height() / ph, box.width() / pw, 1.0});
        w = roundHalfAway(k * pw);
        h = roundHalfAway(k * ph);
    }
    return Rect(box.minX() + (box.width() - w) / 2, box.minY() + (box.height() - h) / 2, w, h);
}

TakeCardController::TrimLayout TakeCardController::trimLayout(const SavedTake& take) {
    TrimLayout out;
    out.header = ThumbnailController::headerHeight(QStringLiteral("Drag the ends, then press Trim"));
    const double room = take.target.visibleFrame.height() - out.header - 10 - kStripHeight;
    // The video may be 300 points high where the screen has that room, less on a low screen, but
    // not under 40: a room of 220 gives 220, a room of 15 gives 40. A room that is not a number
    // counts as enough.
    const double limit = (std::isnan(room) || room >= 300) ? 300 : std::max(room, 40.0);
    const double w = take.pixelSize.width, p = take.pixelSize.height;
    // The tighter of the width and height limits decides. Unlike posterFrame there is no cap at 1,
    // so a small take is enlarged to fill the video area. A take without a size gets a scale of 1.
    const double k = w > 0 && p > 0 ? std::min(kTrimVideoWidth / w, limit / p) : 1;
    out.video = Size(roundHalfAway(k * w), std::max(40.0, roundHalfAway(k * p)));
    // Leaves 10 points on each side of the video. A tall, narrow take would make the strip too
    // short to use, so the card keeps kTrimMinWidth and enterTrim centres the video in the spare
    // width.
    out.card = Size(std::max(out.video.width + 20, kTrimMinWidth), out.header + out.video.height + kStripHeight + 10);
    return out;
}

// ---------------------------------------------------------------- building

ThumbnailContainerView* TakeCardController::buildCard(Size size, const SavedTake& take, const QString& title) {
    // Besides making the container, this points posterView_, lengthLabel_, closeButton_,
    // copyButton_ and titleField_ at the new views. Whoever replaces a card must therefore keep
    // hold of the old panel and retire it separately, as leaveTrim does.
    const double W = size.width;
    auto* container = ThumbnailController::cardContainer(size);
    // The views can outlast the controller, since panels go by deleteLater, so their callbacks
    // hold a guarded pointer and do nothing once it is null.
    QPointer<TakeCardController> self(this);
    container->onHover = [self](bool inside) {
        if (self) self->hoverChanged(inside);
    };

    auto* length = new ThumbnailFadingLabel(TakeWords::duration(take.seconds), lengthFont(), 0.6, Qt::AlignRight, container);
    // The length's width goes to the header with 8 points more, so the title can stay clear of it;
    // enterTrim passes 0, as its card has no length.
    const double u = std::ceil(length->naturalWidth());
    const ThumbnailController::Header header = ThumbnailController::addHeaderViews(container, size, title, u + 8);
    titleField_ = header.title;
    const double L = std::ceil(ThumbnailController::nameLine());
    const QRectF lengthFrame(W - kMargin - u, header.textTop - L, u, L);
    placeInViewSpace(length, lengthFrame);
    lengthLabel_ = length;

    const double N = noteHeight(take.note);
    if (take.note) {
        auto* note = new TakeNoteLabel(*take.note, container);
        // The label gets N without its 8 points, which stay as the gap below the poster, since the
        // poster starts at 60 + N.
        placeInViewSpace(note, QRectF(kMargin, 60, W - 2 * kMargin, N - 8));
    }

    auto* poster = new ThumbnailImageView(container);
    placeInViewSpace(poster, posterFrame(size, ThumbnailController::headerHeight(title), N, take).toQt());
    poster->setToolTip(QStringLiteral("Click to play, or drag into any app"));
    poster->setAccessibleName(QStringLiteral("The take"));
    poster->onDragStart = [self](ThumbnailImageView* view, QMouseEvent* event) {
        if (self) self->beginDrag(view, event);
    };
    poster->onClick = [self] {
        if (self) self->playAction();
    };
    posterView_ = poster;

    auto* close = new ThumbnailCloseButton(QStringLiteral("xmark.circle.fill"), container);
    close->setToolTip(QStringLiteral("Close"));
    close->setAccessibleName(QStringLiteral("Close"));
    // On the same line as the length and at the same right end of the header, because the hover
    // shows one in place of the other.
    close->setFrame(QRectF(W - 28, lengthFrame.y(), 18, lengthFrame.height()));
    close->setAlpha(0);  // it shows on hover, in place of the length
    connect(close, &QAbstractButton::clicked, this, &TakeCardController::closeAction);
    closeButton_ = close;

    struct Button {
        QString title, symbol;
        void (TakeCardController::*action)();
        QString tip;
    };
    const Button buttons[] = {
        {QStringLiteral("Show"), QStringLiteral("folder"), &TakeCardController::showAction, QStringLiteral("Show in Files")},
        {QStringLiteral("Play"), QStringLiteral("play"), &TakeCardController::playAction, QStringLiteral("Play")},
        {QStringLiteral("Trim"), QStringLiteral("scissors"), &TakeCardController::trimAction, QStringLiteral("Trim")},
        {QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), &TakeCardController::copyAction, QStringLiteral("Copy the file")},
    };
    // Equal columns for the entries of the table above: a content width of 260 gives 65 each. The
    // 4 has to follow the table when a button is added or taken out.
    const double bw = (W - 2 * kMargin) / 4;
    int i = 0;
    for (const Button& spec : buttons) {
        auto* b = new ThumbnailActionButton(spec.title, spec.symbol, container);
        placeInViewSpace(b, QRectF(kMargin + i++ * bw, 6, bw, 46));
        b->setToolTip(spec.tip);
        connect(b, &QAbstractButton::clicked, this, spec.action);
        if (spec.action == &TakeCardController::copyAction) copyButton_ = b;
    }
    return container;
}

std::vector<ThumbnailActionButton*> TakeCardController::actionButtons() const {
    std::vector<ThumbnailActionButton*> out;
    if (!panel_ || !panel_->contentView()) return out;
    // Direct children are enough, because buildCard puts the buttons straight into the container
    // that becomes the content view.
    for (QObject* child : panel_->contentView()->children())
        if (auto* b = qobject_cast<ThumbnailActionButton*>(child)) out.push_back(b);
    return out;
}

ThumbnailActionButton* TakeCardController::actionButton(const QString& title) const {
    // Matches the title as it reads now, so after copyAction the copy button is found as "Copied"
    // and no longer as "Copy".
    for (ThumbnailActionButton* b : actionButtons())
        if (b->title() == title) return b;
    return nullptr;
}

ThumbnailContainerView* TakeCardController::previewView(const QImage& poster, bool gif, double seconds,
                                                        const std::optional<QString>& note, bool trimmed) {
    // Builds a card from a made-up take without a panel. take_ and panel_ are left alone, so the
    // buttons find no take to act on, but the view pointers now lead into this card. The path only
    // fills the field; the method opens no file.
    SavedTake take;
    take.url = QUrl::fromLocalFile(QStringLiteral("/tmp/take.mp4"));
    take.gif = gif;
    take.seconds = seconds;
    take.note = note;
    take.trimmed = trimmed;
    take.pixelSize = Size(poster.width(), poster.height());
    take.fps = 30;
    take.target.displayID = 1;
    take.target.pixelWidth = poster.width();
    take.target.pixelHeight = poster.height();
    take.target.scale = 2;
    const QString words = title(take, true);
    ThumbnailContainerView* view = buildCard(cardSize(take, words), take, words);
    if (posterView_) posterView_->setImage(poster);
    return view;
}

// ---------------------------------------------------------------- showing

ThumbnailPanel* TakeCardController::makePanel(bool takesFocus) {
    auto* panel = new ThumbnailPanel(takesFocus);
    return panel;
}

void TakeCardController::placePanel(ThumbnailPanel* panel, Size size, const Rect& visibleFrame, bool slideIn) {
    const ThumbnailPlacement where = AppSettings::thumbnailPlacement(defaults());
    const Rect frame = ThumbnailController::cornerFrame(size, visibleFrame, where);
    panel->resize(int(std::lround(size.width)), int(std::lround(size.height)));
    if (!slideIn) {
        // Without the slide, the panel is only put in place: the caller sets its opacity and
        // brings it to the front, as enterTrim and leaveTrim do.
        panel->setGeometry(GlobalSpace::toQt(frame));
        return;
    }
    // Made clear before it is ordered to the front, so the card does not flash at full strength
    // before the fade in begins.
    panel->setWindowOpacity(0);
    // It slides 14 points towards the middle of the screen as it fades in.
    panel->setGeometry(GlobalSpace::toQt(frame.offsetBy(0, isTop(where) ? kSlide : -kSlide)));
    panel->orderFront();
    panel->animate(GlobalSpace::toQt(frame), 1.0, ms(kArriveMs), QEasingCurve::OutQuad);
}

void TakeCardController::show(const SavedTake& take) {
    if (env_.closeThumbnailCards) env_.closeThumbnailCards();
    // Has to run before anything is set for the new take, because it clears take_, the panel and
    // the view pointers, and removes the movie of the take that was up.
    dismiss();
    take_ = take;
    // Everything that went differently in the take shares one note line.
    take_->note = TakeWords::noteLine(take.note, take.notes);
    const QString words = title(*take_, false);
    const Size size = cardSize(*take_, words);
    ThumbnailPanel* panel = makePanel(false);
    panel->setAccessibleName(words);
    panel->resize(int(std::lround(size.width)), int(std::lround(size.height)));
    panel->setContentView(buildCard(size, *take_, words));
    panel_ = panel;
    placePanel(panel, size, take.target.visibleFrame, true);

    Banner::postAnnouncement(panel, QStringLiteral("%1. %2. %3.").arg(Brand::name(), words, TakeWords::duration(take.seconds)));
    // The process in front as the card appears is handed to the escape hold. The set stays empty
    // when there is no hook to ask or no process is known.
    std::set<int32_t> home;
    if (env_.input.activePid)
        if (const std::optional<int32_t> front = env_.input.activePid()) home.insert(*front);
    QPointer<TakeCardController> self(this);
    escapeHold_.hold(home, [self] {
        if (self) self->dismiss();
    });
    startFadeTimer();
    loadPoster(take);
}


// Each request raises the generation, which makes an older one still waiting stale. The url alone
// could not tell them apart: a trimmed take keeps its url, so a slow poster of the full take could
// otherwise land on the trimmed card.
void TakeCardController::loadPoster(const SavedTake& take) { fetchPoster(take, ++posterGeneration_); }

QCoro::Task<> TakeCardController::fetchPoster(SavedTake take, uint64_t generation) {
    const AwaitGuard alive(this, [this, generation] { return posterGeneration_ == generation; });
    QCoro::Task<std::optional<QImage>> making = env_.poster(take, TakeTrim::kPosterWidth);
    const std::optional<QImage> picture = co_await making;
    // A poster for a card that moved on, closed or was trimmed meanwhile is dropped.
    if (!alive || !picture || !take_ || take_->url != take.url || !posterView_) co_return;
    posterView_->setImage(*picture);
}

// ---------------------------------------------------------------- fading and hovering

void TakeCardController::dropFadeTimer() { CardFade::dropTimer(fadeTimer_); }

void TakeCardController::startFadeTimer() {
    dropFadeTimer();
    const double seconds = AppSettings::thumbnailSeconds(defaults());
    // Written as "not above 0" so that a value that is not a number also means no timer. During a
    // drag the card must stay; beginDrag calls this again when the drag ends without a drop.
    if (!(seconds > 0) || dragging_) return;  // 0: the card stays until it is closed
    // A setting of 8 seconds at a time scale of 0.5 gives 4000 ms.
    fadeTimer_ = CardFade::startTimer(this, std::llround(seconds * 1000 * env_.timeScale), [this] {
        if (panel_ && !inTrimMode()) fadeOut();
    });
}

void TakeCardController::fadeOut() {
    if (!panel_) return;
    fading_ = true;
    QPointer<TakeCardController> self(this);
    // The panel is remembered beside the controller: if another card has taken its place when the
    // animation ends, the old fade must not dismiss the new card.
    QPointer<ThumbnailPanel> panel = panel_;
    panel_->animate(std::nullopt, 0.0, ms(kFadeMs), QEasingCurve::Linear, [self, panel] {
        if (!self || !panel || self->panel_ != panel) return;
        self->fading_ = false;
        // Only a panel that really became almost clear is dismissed; one brought back to view in
        // the meantime stays.
        if (panel->windowOpacity() < 0.05) self->dismiss();
    });
}

void TakeCardController::setHoverLook(bool inside, bool animated) {
    CardFade::setAlphas(this, {{closeButton_, inside ? 1.0 : 0.0}, {lengthLabel_, inside ? 0.0 : 1.0}}, animated,
                        ms(kHoverMs));
}

void TakeCardController::hoverChanged(bool inside) {
    if (!panel_ || inTrimMode()) return;
    setHoverLook(inside, true);
    if (inside) {
        dropFadeTimer();
        if (fading_) {
            panel_->stopAnimation();
            fading_ = false;
        }
        // The opacity is restored at once after a stopped fade. A slide in that is still running
        // is left alone, as it ends at full opacity by itself.
        if (!panel_->isAnimating()) panel_->setWindowOpacity(1);
    } else {
        startFadeTimer();
    }
}

// ---------------------------------------------------------------- buttons

void TakeCardController::closeAction() { dismiss(); }

void TakeCardController::showAction() {
    if (!take_) return;
    // Comes before dismiss, which resets take_.
    env_.reveal(take_->url.toLocalFile());
    dismiss();
}

void TakeCardController::playAction() {
    if (!take_) return;
    if (env_.play(take_->url)) return;
    // Nothing opened: the card stays and says why.
    twLog.error("take play: no program opens %{public}s", take_->url.fileName());
    // leaveTrim also serves outside trim mode, to rebuild the card with a new note. In trim mode
    // it is not called here, since it would throw away the player and the range being chosen.
    if (!inTrimMode()) leaveTrim(noPlayerNote(take_->gif));
}

void TakeCardController::copyAction() {
    if (!take_) return;
    env_.writeClipboard(take_->url.toLocalFile());
    if (ThumbnailActionButton* b = copyButton_) {
        // Nothing turns the button back: the new words stay until the card is built again with a
        // fresh button.
        b->setTitle(QStringLiteral("Copied"));
        b->setSymbol(QStringLiteral("checkmark.circle.fill"));
        b->setTintOverride(Appearance::color(ColorRole::SystemGreen, Appearance::effectiveLook(b)));
    }
}

void TakeCardController::beginDrag(ThumbnailImageView* view, QMouseEvent* event) {
    if (!take_ || !view || dragging_) return;
    // Set before the drag runs, so that a second drag cannot start and startFadeTimer starts
    // nothing until it is over.
    dragging_ = true;
    dropFadeTimer();
    const QSize bounds = view->size();
    const double dpr = view->devicePixelRatioF();
    QPixmap image;
    if (!view->image().isNull()) {
        // Scaled in device pixels and then marked with the ratio, so the drag picture has the
        // poster's size on screen and stays sharp: 240 by 135 points at a ratio of 2 makes 480 by
        // 270 pixels.
        image = QPixmap::fromImage(view->image().scaled(bounds * dpr, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        image.setDevicePixelRatio(dpr);
    }
    const QPoint hotSpot = event ? event->position().toPoint() : QPoint(bounds.width() / 2, bounds.height() / 2);
    QPointer<TakeCardController> self(this);
    const bool dropped = env_.dragFile(take_->url.toLocalFile(), image, hotSpot, view->window()->windowHandle());
    if (!self) return;  // the card went while the drag ran
    dragging_ = false;
    // dismiss may have run during the drag; then there is no card left to close or to fade.
    if (!panel_) return;
    if (dropped)
        dismiss();
    else
        startFadeTimer();
}

// ---------------------------------------------------------------- closing

void TakeCardController::removeSourceMovie(const SavedTake& take) {
    // Only the movie kept beside the take is removed; the saved file at take.url is left alone.
    if (!take.sourceMovie) return;
    const QString path = take.sourceMovie->toLocalFile();
    // A trim running may be exporting from it: it goes when the trim ends.
    if (trimRunning_)
        removeAfterTrim_.push_back(path);
    else
        removeTakeMovie(path);
}

void TakeCardController::dismiss() {
    if (dragging_) drag::cancel();  // the drag ends with the card
    dragging_ = false;
    dropFadeTimer();
    escapeHold_.release();
    dropPlayer();
    if (ThumbnailPanel* panel = panel_) {
        // Cleared before the panel is taken down, so a hover or the end of a fade arriving from
        // the old panel finds that it is no longer the current one and returns.
        panel_ = nullptr;
        panel->stopAnimation();
        panel->orderOut();
        panel->deleteLater();  // takes its views; a click on one may be running now
    }
    fading_ = false;
    posterView_ = nullptr;
    lengthLabel_ = nullptr;
    closeButton_ = nullptr;
    copyButton_ = nullptr;
    titleField_ = nullptr;
    // Needs take_, so the reset comes after it.
    if (take_) removeSourceMovie(*take_);
    take_.reset();
}

// ---------------------------------------------------------------- trim mode

void TakeCardController::dropPlayer() {
    if (readyTimer_) {
        readyTimer_->stop();
        readyTimer_->deleteLater();
        readyTimer_ = nullptr;
    }
    if (player_) {
        // deleteLater leaves the player alive until the event loop runs again, so it is paused now
        // and does not play on without its views.
        player_->pause();
        player_->deleteLater();
        player_ = nullptr;
    }
    // Ends trim mode. A readiness check or trimEnded call still to come compares its strip with
    // this pointer and returns; the strip itself goes with its panel.
    strip_ = nullptr;
    videoView_ = nullptr;
}

void TakeCardController::enterTrim() {
    // trimRunning_ is tested as well as the mode: a trim begun from a card that was dismissed can
    // still be running when the next card is up.
    if (!take_ || !panel_ || inTrimMode() || trimRunning_) return;
    dropFadeTimer();
    escapeHold_.release();  // not taken again when trim mode ends

    const SavedTake& take = *take_;
    const QString words = QStringLiteral("Drag the ends, then press Trim");
    const TrimLayout layout = trimLayout(take);
    const Size size = layout.card;
    auto* container = ThumbnailController::cardContainer(size);
    titleField_ = ThumbnailController::addHeaderViews(container, size, words, 0).title;

    // A take with a source movie is trimmed from that movie; otherwise the saved file itself is
    // played.
    const QString movie = take.sourceMovie ? take.sourceMovie->toLocalFile() : take.url.toLocalFile();
    // The player belongs to the controller and not to the panel, unlike the two views that show
    // it, so dropPlayer has to remove it.
    player_ = new TakePlayer(movie, this);
    auto* video = new TakeVideoView(player_, container);
    // 86 is the video's lower edge. trimLayout leaves kStripHeight + 10 below the video, so this
    // number has to agree with the strip's height.
    placeInViewSpace(video, QRectF(roundHalfAway((size.width - layout.video.width) * 0.5), 86, layout.video.width,
                                   layout.video.height));
    videoView_ = video;
    auto* strip = new TakeTrimStrip(player_, container);
    placeInViewSpace(strip, QRectF(10, 10, size.width - 20, kStripHeight));
    strip_ = strip;

    // A panel that takes the keyboard, so the strip's keys work; the card's
    // own panel never takes it.
    ThumbnailPanel* old = panel_;
    ThumbnailPanel* panel = makePanel(true);
    panel->setAccessibleName(QStringLiteral("Trim"));
    panel->setContentView(container);
    placePanel(panel, size, take.target.visibleFrame, false);
    panel->setWindowOpacity(1);
    panel->orderFront();
    panel->activateWindow();
    panel_ = panel;
    // The old panel goes only after the new one is in front, so the screen is not without a card
    // in between.
    old->stopAnimation();
    old->orderOut();
    old->deleteLater();
    // These views belong to the old panel and the trim card has none like them; once cleared, a
    // poster arriving late is dropped. titleField_ already points at the trim card's title and is
    // kept.
    posterView_ = nullptr;
    lengthLabel_ = nullptr;
    closeButton_ = nullptr;
    copyButton_ = nullptr;
    strip->setFocus(Qt::OtherFocusReason);
    waitForPlayer();
}

// Checks at intervals until the strip can begin, the player reports an error or the waits are used
// up. The first check runs at once, so a player that is ready does not wait for a tick. That check
// counts as the first wait, so the method gives up at tick number kReadyWaits.
void TakeCardController::waitForPlayer() {
    readyWaits_ = 0;
    readyTimer_ = new QTimer(this);
    readyTimer_->setInterval(std::max(1, ms(kReadyWaitMs)));
    QPointer<TakeTrimStrip> strip = strip_;
    auto check = [this, strip] {
        if (!strip || strip != strip_) return;
        // A movie the player could not open will never be ready.
        const bool unreadable = player_ && !player_->error().isEmpty();
        if (!strip->canBeginTrimming() && !unreadable && readyWaits_ < kReadyWaits) {
            ++readyWaits_;
            return;
        }
        // Stopped before trimming begins, so that a later tick cannot begin it twice. It goes by
        // deleteLater because this code may be running inside the timer's own signal.
        readyTimer_->stop();
        readyTimer_->deleteLater();
        readyTimer_ = nullptr;
        if (strip->canBeginTrimming()) {
            QPointer<TakeCardController> self(this);
            // The callback brings the strip it was begun on, so trimEnded can ignore the end of a
            // strip that is no longer current.
            strip->beginTrimming([self, strip](bool trim) {
                if (self) self->trimEnded(trim, strip);
            });
            return;
        }
        if (unreadable) twLog.error("take trim: the take can not be read: %{public}s", player_->error());
        else twLog.error("take trim: the player never became ready");
        // Nothing was tried: the take is as it was, and the card says why.
        leaveTrim(unreadableNote());
    };
    connect(readyTimer_, &QTimer::timeout, this, check);
    readyTimer_->start();
    check();
}

void TakeCardController::trimEnded(bool trim, TakeTrimStrip* strip) {
    if (!strip || strip != strip_ || !take_) return;
    // A copy, because runTrim keeps it across its wait, when take_ may be empty or hold another
    // take. It also keeps the note passed to leaveTrim apart from the one written there.
    const SavedTake take = *take_;
    if (trim && player_ && player_->isReady()) {
        const double duration = double(player_->duration()) / media::kSecond;
        if (std::isfinite(duration) && duration > 0) {
            // The ends are clamped to the movie, so the range lies within 0 and the duration.
            const double s = std::max(0.0, double(strip->start()) / media::kSecond);
            const double e = std::min(double(strip->end()) / media::kSecond, duration);
            const double f = 1.0 / std::max(take.fps, 1);
            // f is one frame. The range must keep at least one frame and cut at least one from the
            // start or the end; anything less is no trim, and the card returns with its old note.
            // For 10 seconds at 30 fps, f is 0.033: 0 to 9.99 cuts only 0.01 and is dropped, 0 to
            // 9.5 is carried out.
            if (e - s >= f && (s >= f || duration - e >= f)) {
                const TakeRange range = TakeRange::fromSeconds(s, e);
                QElapsedTimer since;
                since.start();
                player_->pause();
                if (titleField_) titleField_->setText(QStringLiteral("Trimming\u2026"));
                // Only hidden: strip_ stays set, so the card remains in trim mode, without hover
                // or fade, until runTrim ends it.
                strip->hide();
                // Set before the call, because the coroutine runs at once up to its first wait and
                // clears the flag itself at its end.
                trimRunning_ = true;
                runTrim(take, range, since);
                return;
            }
        }
    }
    leaveTrim(take.note);
}

QCoro::Task<> TakeCardController::runTrim(SavedTake take, TakeRange range, QElapsedTimer since) {
    QPointer<TakeCardController> self(this);
    // Taken before the wait, since the receipt is written even when the controller has gone. A
    // store given in env_ therefore has to outlast a running trim.
    Defaults* receipts = &defaults();
    // Stays empty when there is no work folder; the trim then goes on without a record.
    QString record;
    if (const tl::expected<QString, QString> folder = env_.workFolder())
        record = TakeTrimRecord::newPath(*folder);
    else
        twLog.error("take trim without its record: %s", folder.error());
    QCoro::Task<tl::expected<TakeTrim::Replaced, RecordingError>> trimming = env_.trim(take, range, record);
    const tl::expected<TakeTrim::Replaced, RecordingError> done = co_await trimming;
    // Counted from the moment trimEnded accepted the range, so it includes the wait for the pool
    // but not the history row started below.
    const int64_t saveMs = since.elapsed();

    RecordingUseRecord use;
    use.at = UseReceipts::nowSince1970();
    use.build = UseReceipts::build();
    use.gif = take.gif;
    use.fps = take.fps;
    const QString path = take.url.toLocalFile();
    if (done) {
        // The file at this path is now the trimmed one, so it is put on the clipboard again.
        if (self) self->env_.writeClipboard(path);
        SavedTake updated = take;
        updated.seconds = range.seconds();
        if (self) {
            // Started, not awaited: the row follows on its own.
            TakeHistory::Poster poster = [posterOf = self->env_.poster](SavedTake t) {
                return posterOf(std::move(t), TakeTrim::kPosterWidth);
            };
            TakeHistory::Refused refused;
            if (self->env_.trimRefused)
                refused = [say = self->env_.trimRefused, gif = take.gif](const HistoryError& e) { say(gif, e); };
            // Gets copies of the hooks and a shared hold on the store, so the row can be finished
            // without the controller. If the store is already gone, lock gives null.
            trimRow(updated, self->historyStore_.lock(), self->env_.historyWriter, std::move(poster),
                    std::move(refused), record);
        }
        use.outcome = QStringLiteral("trimmed");
        use.seconds = range.seconds();
        use.saveMs = saveMs;
        const QFileInfo file(path);
        if (file.exists()) use.fileBytes = file.size();
        UseReceipts::append(use, QString::fromLatin1(kReceiptKey), *receipts);
        twLog.info("take trimmed to %{public}f s", range.seconds());
        // The card may have closed or moved on to another take during the trim; only a card still
        // showing this one is rebuilt.
        if (self && self->take_ && self->take_->url == take.url) {
            self->take_->seconds = range.seconds();
            self->take_->trimmed = true;
            // Cleared before the card is rebuilt, so the new card can be trimmed again at once.
            self->trimRunning_ = false;
            self->leaveTrim(*done == TakeTrim::Replaced::Trashed ? trashedNote() : replacedNote());
        }
    } else {
        twLog.error("take trim failed: %s", done.error().description());
        use.outcome = QStringLiteral("trimFailed");
        use.error = done.error().description();
        UseReceipts::append(use, QString::fromLatin1(kReceiptKey), *receipts);
        if (self && self->take_ && self->take_->url == take.url) {
            self->trimRunning_ = false;
            self->leaveTrim(failedNote());
        }
    }
    if (!self) co_return;
    // Cleared here too, for a trim whose card has gone. Then the movies that removeSourceMovie
    // held back are deleted, as the trim no longer reads them.
    self->trimRunning_ = false;
    for (const QString& movie : std::exchange(self->removeAfterTrim_, {})) removeTakeMovie(movie);
    // Sent after success and failure alike, once the flag is down and the held movies are handed
    // over for removal. Nothing is sent when the controller has gone.
    Q_EMIT self->trimFinished();
}

void TakeCardController::leaveTrim(const std::optional<QString>& note) {
    if (!panel_ || !take_) return;
    // Comes first because it clears strip_: while that is set, hovering does nothing and the fade
    // timer would not fade the new card.
    dropPlayer();
    take_->note = note;
    const QString words = title(*take_, true);
    const Size size = cardSize(*take_, words);
    ThumbnailPanel* old = panel_;
    ThumbnailPanel* panel = makePanel(false);
    panel->setAccessibleName(words);
    panel->setContentView(buildCard(size, *take_, words));
    placePanel(panel, size, take_->target.visibleFrame, false);
    panel->setWindowOpacity(1);
    panel->orderFront();
    panel_ = panel;
    old->stopAnimation();
    old->orderOut();
    old->deleteLater();
    startFadeTimer();
    // Loaded again because the new card starts with an empty poster, and after a trim the picture
    // may differ.
    loadPoster(*take_);
}

} // namespace tw
