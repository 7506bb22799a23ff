/*
 * Runs the history window: it turns the search text and the kind filter into queries, shows the
 * answers and acts on the selected row. Typing, a filter change and opening go through refresh(),
 * a store change through reloadIfOpen(); both end in submit(), and the runner's answer comes back
 * to apply(), which puts the rows into the model. refresh() sets selectFirst_ so that apply()
 * starts at the top, while a plain reload keeps the record and the scroll position. The buttons,
 * Return and the context menu work on the selection, which exists only after build().
 */
#include "history/window/history_window.h"

#include "platform/widget_png.h"

#include "core/app_settings.h"
#include "core/clipboard.h"
#include "history/history_store.h"
#include "history/window/history_list.h"
#include "history/window/history_search_runner.h"
#include "platform/symbols.h"
#include "history/window/history_thumbnails.h"
#include "history/window/history_views.h"
#include "platform/appearance_widgets.h"
#include "platform/clipboard.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/log.h"
#include "system/workspace.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeySequence>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QVBoxLayout>

namespace tw {

namespace {

const QString kFileMoved = QStringLiteral("The file has moved or been deleted");
const QString kNoImageLeft = QStringLiteral("This grab has no image file left");

// The file as the clipboard's one object, logged.
void putFileOnClipboard(const QString& path) {
    clipboard::setFile(path);
    twLog.info("clipboard: wrote file url");
}

// `target` must be a HistoryWindow, since the click handler casts it without a check. It is also
// the context of the connection, so the handler goes away with it.
QPushButton* button(const QString& title, QWidget* parent, QObject* target, void (HistoryWindow::*action)()) {
    auto* b = new QPushButton(title, parent);
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, target, [target, action] {
        (static_cast<HistoryWindow*>(target)->*action)();
    });
    return b;
}

// The policy is a copy, so it has to be set again. With it the layout keeps the space of a hidden
// widget, and the action row does not collapse when apply() hides the buttons.
void keepPlaceWhenHidden(QWidget* w) {
    QSizePolicy p = w->sizePolicy();
    p.setRetainSizeWhenHidden(true);
    w->setSizePolicy(p);
}

} // namespace

HistoryWindow::HistoryWindow(std::weak_ptr<HistoryStore> store, Env env, QObject* parent)
    : QObject(parent),
      store_(std::move(store)),
      env_(std::move(env)),
      model_(new HistoryListModel(this)),
      thumbs_(new HistoryThumbnails(this)),
      runner_(new HistorySearchRunner(store_, this)) {
    // The note is part of this default action, so setWriteFile() replaces both the clipboard write
    // and the noteCopied call.
    writeFile_ = [note = env_.noteCopied](const QString& path) {
        putFileOnClipboard(path);
        if (note) note();
    };
    reveal_ = [](const QString& path) { workspace::reveal(path); };
    connect(runner_, &HistorySearchRunner::finished, this, &HistoryWindow::apply);
    connect(thumbs_, &HistoryThumbnails::loaded, model_, &HistoryListModel::pictureArrived);
    // The store reports changes on the thread that made them; only the GUI
    // thread looks at the controller.
    if (auto s = store_.lock()) {
        // The pointer is tested inside the posted call, on the GUI thread, because the controller
        // may go between the change and its turn there.
        QPointer<HistoryWindow> self(this);
        s->setOnChange([self] {
            onMain([self] {
                if (self) self->reloadIfOpen();
            });
        });
    }
}

// The store's callback outlives the controller harmlessly: it only posts to
// the GUI thread, where a gone controller is noticed.
HistoryWindow::~HistoryWindow() { delete window_.data(); }

Defaults& HistoryWindow::defaults() const { return env_.defaults ? *env_.defaults : Defaults::standard(); }

QString HistoryWindow::statusText() const { return status_ ? status_->text() : QString(); }

std::vector<CaptureRecord> HistoryWindow::rows() const {
    std::vector<CaptureRecord> out;
    out.reserve(model_->rows().size());
    for (const auto& r : model_->rows()) out.push_back(r.record);
    return out;
}

QString HistoryWindow::query() const { return search_ ? search_->text().trimmed() : QString(); }

// ---- building

QString HistoryWindow::frameString(const QRect& f) {
    return QStringLiteral("%1 %2 %3 %4").arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height());
}

// Reads what frameString() writes: "10 20 640 480" becomes a 640 by 480 frame at 10, 20. Anything
// but four integers gives nothing. The position may be negative, as on a screen left of the main
// one, while width and height must lie from 1 to 100000.
std::optional<QRect> HistoryWindow::frameFromString(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4) return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].toInt(&ok);
        if (!ok) return std::nullopt;
    }
    if (v[2] <= 0 || v[3] <= 0 || v[2] > 100000 || v[3] > 100000) return std::nullopt;
    return QRect(v[0], v[1], v[2], v[3]);
}

// Returns at once while a window exists, so the call that builds it also decides whether its size
// is kept; a later call with another `autosave` changes nothing.
void HistoryWindow::build(bool autosave) {
    if (window_) return;
    auto* w = new QWidget(nullptr, Qt::Window);
    window_ = w;
    autosave_ = autosave;
    w->setWindowTitle(QString::fromLatin1(kTitle));
    w->setMinimumSize(520, 300);
    w->resize(640, 480);
    if (autosave) {
        // The size comes back; the window still opens centred.
        if (auto kept = defaults().stringValue(QString::fromLatin1(kFrameKey)))
            if (auto frame = frameFromString(*kept)) w->resize(frame->size().expandedTo(w->minimumSize()));
        // Each move or resize starts the timer again, so a steady drag leads to one write, 500 ms
        // after its last event.
        frameSaver_ = new QTimer(this);
        frameSaver_->setSingleShot(true);
        frameSaver_->setInterval(500);
        connect(frameSaver_, &QTimer::timeout, this, &HistoryWindow::saveFrame);
    }
    w->installEventFilter(this);
    paintsWithAppearance(w, [](QWidget* v) { v->setPalette(Appearance::palette(Appearance::current())); });
    // Ctrl+W closes it, as it closes the editor; the window stays built.
    auto* closeKey = new QAction(w);
    closeKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    closeKey->setShortcutContext(Qt::WindowShortcut);
    connect(closeKey, &QAction::triggered, w, &QWidget::close);
    w->addAction(closeKey);

    // Search field and kind filter.
    search_ = new QLineEdit(w);
    search_->setPlaceholderText(QStringLiteral("Search"));
    search_->setClearButtonEnabled(true);
    search_->setAccessibleName(QStringLiteral("Search"));
    auto* glass = search_->addAction(QIcon(), QLineEdit::LeadingPosition);
    paintsWithAppearance(search_, [glass](QWidget* v) {
        glass->setIcon(QIcon(Symbols::pixmap(QStringLiteral("magnifyingglass"), 14,
                                                    Appearance::color(ColorRole::SecondaryLabel),
                                                    v->devicePixelRatioF())));
    });
    search_->installEventFilter(this);
    connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });

    QStringList labels;
    for (HistoryKindFilter f : HistoryFilters::allCases) labels << HistoryFilters::label(f);
    kinds_ = new HistorySegments(labels, w);
    // The enum value serves as the segment index, so allCases has to list the kinds in the order
    // of their values; kindChanged() goes the other way through fromSegment().
    kinds_->setSelected(int(filter_));
    kinds_->setFixedSize(352, 24);
    kinds_->setAccessibleName(QStringLiteral("Show"));
    connect(kinds_, &HistorySegments::chosen, this, &HistoryWindow::kindChanged);

    // The list, with the empty state over it.
    auto* listArea = new QWidget(w);
    auto* grid = new QGridLayout(listArea);
    grid->setContentsMargins(8, 0, 8, 0);
    table_ = new QListView(listArea);
    table_->setModel(model_);
    table_->setItemDelegate(new HistoryRowDelegate(thumbs_, table_));
    // Lets the view measure one row and use its size for the rest, which holds only while the
    // delegate gives each row the same size.
    table_->setUniformItemSizes(true);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->verticalScrollBar()->setSingleStep(24);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->viewport()->setAutoFillBackground(false);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    table_->setAccessibleName(QStringLiteral("Grabs"));
    table_->installEventFilter(this);
    connect(table_, &QListView::doubleClicked, this, [this] { copyImageAction(); });
    connect(table_, &QWidget::customContextMenuRequested, this, &HistoryWindow::showContextMenu);
    // setModel() creates the selection model, so this connection has to come after it.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList now = table_->selectionModel()->selectedIndexes();
        // A list with rows always has one selected.
        if (now.isEmpty() && model_->rowCount() > 0) {
            // Ctrl+click can clear even a single selection. The last selected row is then picked
            // again, held within the list: with lastSelected_ at 7 and three rows that is row 2,
            // and -1 gives row 0. select() triggers this handler a second time, and that pass
            // updates the buttons.
            select(std::clamp(lastSelected_, 0, model_->rowCount() - 1));
            return;
        }
        if (!now.isEmpty()) lastSelected_ = now.first().row();
        updateActionButtons();
    });
    emptyView_ = new HistoryEmptyView(listArea);
    emptyView_->hide();
    grid->addWidget(table_, 0, 0);
    grid->addWidget(emptyView_, 0, 0, Qt::AlignCenter);

    // Status and actions; the buttons keep their places while hidden.
    actionRow_ = new QWidget(w);
    auto* row = new QHBoxLayout(actionRow_);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(8);
    status_ = new HistoryStatusLabel(actionRow_);
    copyMain_ = button(QStringLiteral("Copy Image"), actionRow_, this, &HistoryWindow::copyImageAction);
    // Qt gives Return to a default button only in a QDialog; in this plain window the setting
    // marks the button, and eventFilter() handles the key.
    copyMain_->setDefault(true);
    copyText_ = button(QStringLiteral("Copy Text"), actionRow_, this, &HistoryWindow::copyTextAction);
    revealButton_ = button(QStringLiteral("Show in Files"), actionRow_, this, &HistoryWindow::revealAction);
    remove_ = button(QStringLiteral("Remove from History"), actionRow_, this, &HistoryWindow::removeAction);
    remove_->hide();
    for (QWidget* b : {static_cast<QWidget*>(copyMain_), static_cast<QWidget*>(copyText_),
                       static_cast<QWidget*>(revealButton_)})
        keepPlaceWhenHidden(b);
    row->addWidget(status_, 1);
    row->addWidget(remove_);
    row->addWidget(revealButton_);
    row->addWidget(copyText_);
    row->addWidget(copyMain_);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(16, 0, 16, 0);
    top->setSpacing(10);
    top->addWidget(search_, 1, Qt::AlignVCenter);
    top->addWidget(kinds_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 14, 0, 14);
    column->setSpacing(0);
    column->addLayout(top);
    column->addSpacing(10);
    column->addWidget(listArea, 1);
    column->addSpacing(10);
    column->addWidget(actionRow_);

    // Centred on the screen under the pointer.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect avail = screen->availableGeometry();
        // The size is settled by now, kept or default. A 640 by 480 window on a 1920 by 1040 area
        // at the origin goes to 639, 279, because QRect::center() is 959, 519 there.
        w->move(avail.center() - QPoint(w->width() / 2, w->height() / 2));
    }
    updateActionButtons();
}

// ---- showing and refreshing

void HistoryWindow::showAndFocus() {
    if (!window_) build(true);
    if (!window_) return;
    // Only for what reading them opens: the store build's folder access.
    (void)AppSettings::saveFolder(defaults());
    (void)AppSettings::openKeptFolderScopes(defaults());
    window_->show();
    window_->raise();
    window_->activateWindow();
    refresh();
    search_->setFocus(Qt::OtherFocusReason);
}

void HistoryWindow::refresh() {
    // With the store gone nothing is submitted and refreshed() is not emitted, so the old rows
    // stay.
    if (store_.expired()) return;
    // Stays set until apply() runs, so a store change arriving in between does not undo the jump
    // to the first row.
    selectFirst_ = true;
    thumbs_->forgetFailures();
    submit();
}

void HistoryWindow::reloadIfOpen() {
    if (!window_ || !window_->isVisible()) return;  // the next showAndFocus() refreshes
    submit();
}

void HistoryWindow::submit() {
    HistoryQuery q;
    q.text = query();
    q.filter = filter_;
    runner_->submit(q);
}

void HistoryWindow::apply(const HistoryQueryResult& result) {
    if (!window_) return;
    // The selected id and the scroll value have to be read before setRows(), which replaces the
    // rows they belong to.
    std::optional<int64_t> keep;
    if (!selectFirst_)
        if (auto s = selected()) keep = s->id;
    const int scrolled = table_->verticalScrollBar()->value();

    model_->setRows(result.rows);
    const int n = model_->rowCount();
    if (n > 0) {
        // Lays the rows out now, because the scroll bar would otherwise still have its old range
        // and could cut off the value set below.
        table_->doItemsLayout();
        // A record that is no longer listed has no place to keep, so a negative index becomes row
        // 0.
        const int at = keep ? std::max(0, model_->indexOf(*keep)) : 0;
        // A reload leaves the list where the user scrolled it.
        table_->setAutoScroll(false);
        select(at);
        table_->setAutoScroll(true);
        table_->verticalScrollBar()->setValue(selectFirst_ ? 0 : scrolled);
    }
    selectFirst_ = false;

    const bool any = n > 0;
    emptyView_->setVisible(!any);
    table_->setVisible(any);
    for (QWidget* b : {static_cast<QWidget*>(copyMain_), static_cast<QWidget*>(copyText_),
                       static_cast<QWidget*>(revealButton_)})
        b->setVisible(any);

    if (any) {
        emptyTitle_.reset();
        emptyDetailShown_.reset();
        QString status = HistoryFilters::count(filter_, n);
        // A full list may have left older grabs out, so 200 rows get the addition "(newest 200)"
        // and 199 do not.
        if (n == kLimit) status += QStringLiteral(" (newest ") + QString::number(kLimit) + QLatin1Char(')');
        setStatus(status);
    } else {
        const QString q = result.query.text;
        QString symbol;
        if (q.isEmpty()) {
            const HistoryHintAction action = HistoryFilters::hintAction(filter_);
            const QString shortcut = env_.shortcutText ? env_.shortcutText(action) : QString();
            emptyTitle_ = HistoryFilters::emptyTitle(filter_);
            emptyDetailShown_ = HistoryFilters::emptyDetail(filter_, shortcut);
            symbol = QStringLiteral("photo.on.rectangle.angled");
        } else {
            emptyTitle_ = HistoryFilters::nothingMatchesTitle(filter_, q);
            emptyDetailShown_ = HistoryFilters::nothingMatchesDetail(filter_);
            symbol = QStringLiteral("magnifyingglass");
        }
        emptyView_->show(symbol, *emptyTitle_, *emptyDetailShown_);
        setStatus(QString());
    }
    // select() may leave the selection as it was, and an empty list selects nothing; in both cases
    // no signal updates the buttons.
    updateActionButtons();
    // Comes last, because renderForPreview() goes on to draw the window once this arrives.
    Q_EMIT refreshed();
}

void HistoryWindow::kindChanged(int index) {
    filter_ = HistoryFilters::fromSegment(index);
    if (kinds_) kinds_->setSelected(int(filter_));
    refresh();
    if (search_) search_->setFocus(Qt::OtherFocusReason);
}

// ---- selection

std::optional<CaptureRecord> HistoryWindow::selected() const {
    if (!table_) return std::nullopt;
    const QModelIndexList now = table_->selectionModel()->selectedIndexes();
    if (now.isEmpty()) return std::nullopt;
    const HistoryListedRow* r = model_->row(now.first().row());
    if (!r) return std::nullopt;
    return r->record;
}

// Reports the flag stored on the listed row and does not look at the disk, so the copy and reveal
// actions check the file themselves.
bool HistoryWindow::selectedMissing() const {
    if (!table_) return false;
    const QModelIndexList now = table_->selectionModel()->selectedIndexes();
    const HistoryListedRow* r = now.isEmpty() ? nullptr : model_->row(now.first().row());
    return r && r->missing;
}

// Ignores a row outside the list. ClearAndSelect moves the current index and the selection
// together, so arrow keys in the list go on from the same row.
void HistoryWindow::select(int row) {
    if (!table_ || row < 0 || row >= model_->rowCount()) return;
    lastSelected_ = row;
    table_->selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::ClearAndSelect);
}

// A row with a file path offers "Copy File" and no text; any other row, or none, offers "Copy
// Image". Copy Text stays enabled for a picture without text, and the action then reports that.
void HistoryWindow::updateActionButtons() {
    if (!copyMain_) return;
    const auto s = selected();
    const bool take = s && s->filePath;
    copyMain_->setText(take ? QStringLiteral("Copy File") : QStringLiteral("Copy Image"));
    copyText_->setEnabled(!take);
    revealButton_->setEnabled(true);
    remove_->setVisible(model_->rowCount() > 0 && selectedMissing());
}

// Moving past an end stays there and still returns true: with five rows and index 4 selected, a
// step of 1 gives index 4 again. Only an empty or unbuilt list returns false, and eventFilter()
// then lets the key through.
bool HistoryWindow::moveSelection(int delta) {
    if (!table_ || model_->rowCount() == 0) return false;
    const int n = model_->rowCount();
    const QModelIndexList now = table_->selectionModel()->selectedIndexes();
    const int from = now.isEmpty() ? 0 : now.first().row();
    const int to = std::clamp(from + delta, 0, n - 1);
    select(to);
    table_->scrollTo(model_->index(to));
    return true;
}

// ---- actions

void HistoryWindow::setStatus(const QString& text) {
    if (status_) status_->setText(text);
}

void HistoryWindow::fail(const QString& status) {
    QApplication::beep();
    setStatus(status);
}

void HistoryWindow::copyImageAction() {
    const auto r = selected();
    if (!r) return;
    if (r->filePath) {
        if (!QFileInfo(*r->filePath).isFile()) return fail(kFileMoved);
        writeFile_(*r->filePath);
        setStatus(QStringLiteral("File copied"));
        return;
    }
    QByteArray bytes;
    if (r->imagePath) {
        QFile f(*r->imagePath);
        if (f.open(QIODevice::ReadOnly)) bytes = f.readAll();
    }
    // One test covers a missing path, a file that will not open and an empty file; the clipboard
    // is left as it was.
    if (bytes.isEmpty()) return fail(kNoImageLeft);
    Clipboard::writePNG(bytes);
    setStatus(QStringLiteral("Image copied"));
}

void HistoryWindow::copyTextAction() {
    const auto r = selected();
    if (!r || !r->text || r->text->isEmpty()) return fail(QStringLiteral("No text was found in this grab"));
    Clipboard::write(*r->text);
    setStatus(QStringLiteral("Text copied"));
}

void HistoryWindow::revealAction() {
    const auto r = selected();
    if (!r) return;
    // The file path wins, and it also decides which message is shown when nothing is left at the
    // path.
    const std::optional<QString> path = r->filePath ? r->filePath : r->imagePath;
    if (!path) return fail(kNoImageLeft);
    if (!QFileInfo::exists(*path)) return fail(r->filePath ? kFileMoved : kNoImageLeft);
    reveal_(*path);
}

void HistoryWindow::removeAction() {
    const auto r = selected();
    auto store = store_.lock();
    // Only a row whose file is gone is offered for removal.
    if (!r || !store || !selectedMissing()) {
        QApplication::beep();
        return;
    }
    // Only the id and the shared store pointer go to the worker; the pointer keeps the store alive
    // until the removal is over.
    const int64_t id = r->id;
    QPointer<HistoryWindow> self(this);
    // The store tells the window when the row is gone, and the list reloads.
    auto work = runOn(Priority::UserInitiated, [store, id] { return store->remove(id); });
    work.then(this, [self](const tl::expected<bool, HistoryError>& done) {
        if (!self) return;
        if (!done) {
            twLog.error("history remove failed: %{public}s", done.error().description);
            self->fail(QStringLiteral("This grab could not be removed"));
            return;
        }
        self->setStatus(QStringLiteral("Removed from History"));
    });
}

void HistoryWindow::openInEditorAction() {
    const auto r = selected();
    if (!r || !env_.openInEditor) return;
    // The menu went by the flag on the listed row, so the file is tested again before the editor
    // is called.
    if (r->filePath || !r->imagePath || !QFileInfo(*r->imagePath).isFile()) return fail(kNoImageLeft);
    env_.openInEditor(*r);
}

void HistoryWindow::showContextMenu(const QPoint& at) {
    const QModelIndex index = table_->indexAt(at);
    if (!index.isValid()) return;
    // The menu's actions work on the selection, so the clicked row has to be selected before its
    // state is read.
    select(index.row());
    const auto r = selected();
    if (!r) return;
    QMenu menu(table_);
    if (env_.openInEditor && !r->filePath && r->imagePath && !selectedMissing())
        connect(menu.addAction(QStringLiteral("Open in Editor")), &QAction::triggered, this,
                &HistoryWindow::openInEditorAction);
    if (selectedMissing())
        connect(menu.addAction(QStringLiteral("Remove from History")), &QAction::triggered, this,
                &HistoryWindow::removeAction);
    // A row whose file is still there and that cannot go to the editor has no entry, and then no
    // empty menu pops up.
    if (menu.isEmpty()) return;
    menu.exec(table_->viewport()->mapToGlobal(at));
}

// ---- keys and the kept frame

bool HistoryWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && (watched == search_ || watched == table_)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The keypad's Enter carries KeypadModifier, so that one is ignored; Ctrl+Return, for one,
        // is not plain and passes on.
        const bool plain = !(key->modifiers() & ~Qt::KeypadModifier);
        if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            copyImageAction();
            return true;
        }
        // Up and Down move the list while the keyboard stays in the search field; the table
        // handles these keys itself.
        if (watched == search_ && plain && (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up))
            return moveSelection(key->key() == Qt::Key_Down ? 1 : -1);
    }
    // The selected row is drawn in the accent colour only while the window
    // is active; our palettes are the same in both states, so Qt itself
    // would not repaint the list.
    if (watched == window_.data() && event->type() == QEvent::ActivationChange && table_)
        table_->viewport()->update();
    // Moves and resizes wait for the timer; hiding saves at once, so a closed window does not
    // depend on the timer still running out.
    if (watched == window_.data() && autosave_ && frameSaver_) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move) frameSaver_->start();
        else if (event->type() == QEvent::Hide) saveFrame();
    }
    return QObject::eventFilter(watched, event);
}

void HistoryWindow::saveFrame() {
    if (!window_ || !autosave_) return;
    const QString now = frameString(window_->geometry());
    const QString key = QString::fromLatin1(kFrameKey);
    // Without a kept value the two differ, so the first save writes; an unchanged frame writes
    // nothing.
    if (defaults().stringValue(key) != now) defaults().set(key, now);
}

} // namespace tw

namespace tw {

std::optional<QByteArray> HistoryWindow::renderForPreview(const QString& query) {
    if (!window_) build(false);
    if (search_) search_->setText(query);
    // The rows load off the GUI thread; the picture waits for them (briefly).
    QEventLoop loop;
    // Quitting a loop before exec() has no effect, so an answer that came during refresh() is
    // remembered here and the wait skipped.
    bool shown = false;
    // Ends the wait after five seconds without an answer, as when the store is gone; the window is
    // then drawn as it stands.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    const QMetaObject::Connection done = connect(this, &HistoryWindow::refreshed, &loop, [&] {
        shown = true;
        loop.quit();
    });
    refresh();
    if (!shown) loop.exec();
    disconnect(done);
    // The loop ran other events, and one of them may have destroyed the window; the QPointer then
    // reads null.
    if (!window_) return std::nullopt;
    // A first drawing asks for the thumbnails; the picture waits (briefly)
    // until they are in.
    (void)widgetpng::picture(window_, 2);
    QElapsedTimer waited;
    waited.start();
    // True while a picture is neither loaded nor failed. Rows without an image path do not count,
    // and failures must not, or the wait would last its full three seconds.
    const auto pending = [this] {
        for (const CaptureRecord& row : rows())
            if (row.imagePath && !thumbs_->failed(*row.imagePath) && !thumbs_->thumbnail(*row.imagePath)) return true;
        return false;
    };
    while (pending() && waited.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return widgetpng::opaquePNG(window_, 2);
}

} // namespace tw
