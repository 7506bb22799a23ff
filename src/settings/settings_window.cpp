/*
 * Builds the settings window on first use, keeps it hidden between showings and sizes it to the
 * selected page. The controller owns a plain top-level widget, which reports activation and
 * closing through two callbacks, and build() fills it with one page per tab. Page sizes are
 * measured once, stored as a property on the page and read back by tabSize(); refitTab() renews
 * them and fitWindow() applies them. A tab's number is its place in tabTitles(), and the symbols,
 * builders and pages_ share that order. Outside changes to the settings file arrive through a
 * zero-delay timer that calls refresh().
 */
#include "settings/settings_window.h"

#include "platform/widget_png.h"

#include "cards/thumbnail_controller.h"
#include "core/captured_shot.h"
#include "platform/access.h"
#include "platform/appearance_widgets.h"
#include "recording/recording_settings.h"
#include "settings/settings_controls.h"
#include "settings/settings_file_watch.h"
#include "settings/settings_kit.h"
#include "settings/settings_tabs.h"
#include "settings/settings_upload.h"
#include "settings/shortcut_recorder.h"
#include "system/defaults.h"
#include "system/log.h"
#include "system/login_item.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLayout>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>
#include <functional>
#include <iterator>

namespace tw {

namespace {

// The window itself: it reports becoming active and closing to its
// controller, and closing only hides it (it is kept for the next showing).
class SettingsWindowView : public QWidget {
public:
    // Both are set by build() after construction, so the handlers below test them before calling.
    std::function<void()> becameKey, willClose;

    SettingsWindowView()
        : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
        setAttribute(Qt::WA_DeleteOnClose, false);
        // Fills the widget with the palette's Window colour, which the callback below sets to the
        // settings ground.
        setAutoFillBackground(true);
        paintsWithAppearance(this, [](QWidget* w) {
            const Look look = Appearance::current();
            QPalette p = Appearance::palette(look);
            p.setColor(QPalette::Window, SettingsKit::windowGround(look));
            w->setPalette(p);
        });
        // Ctrl+W closes it, as it closes History and the editor, and so does
        // Escape, as for any settings window. A shortcut recorder that
        // listens takes both keys first.
        auto* closeKeys = new QAction(this);
        closeKeys->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::Key_Escape)});
        // The keys work only while this window is the active one.
        closeKeys->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(closeKeys, &QAction::triggered, this, &QWidget::close);
        // An action's shortcuts are live only once it is added to a widget; being its child is not
        // enough.
        addAction(closeKeys);
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::WindowActivate && becameKey) becameKey();
        return QWidget::event(e);
    }
    void closeEvent(QCloseEvent* e) override {
        // Called before the base class accepts the close, so the field being edited still has the
        // focus when windowWillClose() commits it.
        if (willClose) willClose();
        QWidget::closeEvent(e);
    }
};

} // namespace

// A position here is the tab's number throughout, with General at 0 and Upload at 6. The title in
// lower case also ends the page's object name, as in "settings-page-general", so rewording a title
// renames its page.
const QStringList& SettingsWindow::tabTitles() {
    static const QStringList titles{QStringLiteral("General"), QStringLiteral("Shortcuts"), QStringLiteral("Saving"),
                                    QStringLiteral("Stamp"),   QStringLiteral("Text"),      QStringLiteral("Recording"),
                                    QStringLiteral("Upload")};
    return titles;
}

// Must keep the order and length of tabTitles(): build() reads both with one index but checks it
// against the titles only.
const QStringList& SettingsWindow::tabSymbols() {
    static const QStringList symbols{QStringLiteral("gearshape"),
                                     QStringLiteral("keyboard"),
                                     QStringLiteral("square.and.arrow.down"),
                                     QStringLiteral("clock"),
                                     QStringLiteral("text.viewfinder"),
                                     QStringLiteral("record.circle"),
                                     QStringLiteral("icloud.and.arrow.up")};
    return symbols;
}

// The defaults and the session are held by reference, so they must outlive this object. The
// distribution is read from env_, not from the parameter, which has been moved from by then; env_
// must therefore stay declared before distribution_.
SettingsWindow::SettingsWindow(Defaults& uploadDefaults, std::shared_ptr<S3SecretStore> uploadSecretStore,
                               HttpSession& uploadSession, SettingsEnv env, QObject* parent)
    : QObject(parent),
      uploadDefaults_(uploadDefaults),
      uploadSecretStore_(std::move(uploadSecretStore)),
      uploadSession_(uploadSession),
      env_(std::move(env)),
      distribution_(env_.distribution.value_or(currentDistribution())) {
    // Has to come before the tabs are made: the Upload tab is handed env_.alert, which may be
    // empty until now.
    fillEnvDefaults();
    recording_ = std::make_unique<RecordingTab>(*this, env_.recording, distribution_ == Distribution::Direct);
    upload_ = std::make_unique<UploadTab>(*this, uploadDefaults_, uploadSecretStore_, uploadSession_, env_.alert);
    refreshSoon_ = new QTimer(this);
    refreshSoon_->setSingleShot(true);
    // With no delay and a single shot, several requests made in one turn of the event loop end in
    // one refresh.
    refreshSoon_->setInterval(0);
    connect(refreshSoon_, &QTimer::timeout, this, [this] {
        if (window_) refresh();
    });
}

SettingsWindow::~SettingsWindow() {
    // The tabs go first: the window's last focus change must not commit a
    // field into a tab half gone.
    upload_.reset();
    recording_.reset();
    placementPreview_.reset();
    delete window_.data();
}

// Entries not filled here, such as openAccessSettings or readPikora, stay empty, and calling an
// empty std::function throws, so their users must test them first.
void SettingsWindow::fillEnvDefaults() {
    if (!env_.accessAsksUser) env_.accessAsksUser = [] { return false; };
    if (!env_.screenCaptureGranted) env_.screenCaptureGranted = [] { return access::screenCaptureGranted(); };
    if (!env_.loginAvailable) env_.loginAvailable = [] { return LoginItem::isInstalled(LoginItem::runningProgram()); };
    if (!env_.loginIsOn) env_.loginIsOn = [] { return LoginItem::isOn(); };
    if (!env_.setLogin) env_.setLogin = [](bool on) { return LoginItem::set(on); };
    if (!env_.alert)
        env_.alert = [](const QString& title, const QString& text) {
            twLog.error("settings alert not shown: %{public}s: %s", title, text);
        };
    if (!env_.pikoraInstalled) env_.pikoraInstalled = [] { return false; };
    if (!env_.sampleShot) env_.sampleShot = [](QScreen* screen) { return ThumbnailController::sampleShot(screen); };
    if (!env_.makeSampleCard) env_.makeSampleCard = &SettingsWindow::makeCardSample;
    if (!env_.beep) env_.beep = [] { QApplication::beep(); };
}

void SettingsWindow::scheduleRefresh() {
    // A hidden window is reloaded when it is shown.
    if (window_ && window_->isVisible()) refreshSoon_->start();
}

void SettingsWindow::showAndFocus(std::optional<int> tab) {
    if (!window_) build();
    refresh();
    // Without a tab given, the one selected at the last showing stays selected.
    if (tab) tabs_->setSelectedIndex(*tab);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void SettingsWindow::build() {
    if (window_) return;
    auto* view = new SettingsWindowView;
    view->setWindowTitle(QStringLiteral("Tarnwick Settings"));
    view->setObjectName(QStringLiteral("settings-window"));
    view->setAccessibleName(QStringLiteral("Tarnwick Settings"));
    QPointer<SettingsWindow> self(this);
    view->becameKey = [self] {
        if (self) self->windowDidBecomeKey();
    };
    view->willClose = [self] {
        if (self) self->windowWillClose();
    };
    // Set before the pages are built, so a builder that reaches tabSize() finds a window and does
    // not start a second build.
    window_ = view;

    tabs_ = new SettingsTabController(view);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tabs_);

    // One builder per tab, in the toolbar's order; a tab whose builder
    // gives no page stays out of the toolbar. Walked without an index into
    // a table of member pointers, which the sanitizer build misread as an
    // index far out of bounds.
    const std::function<QWidget*()> builders[] = {
        [this] { return buildGeneral(); }, [this] { return buildShortcuts(); }, [this] { return buildSaving(); },
        [this] { return buildStamp(); },   [this] { return buildText(); },      [this] { return buildRecording(); },
        [this] { return buildUpload(); }};
    static_assert(std::size(builders) == 7, "one builder per tab");
    int i = 0;
    for (const std::function<QWidget*()>& buildPage : builders) {
        if (i >= tabTitles().size()) break;
        QWidget* built = buildPage();
        // A missing page is replaced by an empty one and its tab hidden below. That keeps the
        // numbers fixed: without a Shortcuts page, Saving is still tab 2 in pages_ and in the tab
        // bar.
        QWidget* page = built ? built : SettingsKit::page({});
        page->setObjectName(QStringLiteral("settings-page-") + tabTitles()[i].toLower());
        const QSize size = tabContentSize(page);
        // The stored size is what tabSize() returns and what refitTab() compares a new measurement
        // with.
        page->setProperty("preferredContentSize", size);
        page->setFixedSize(size);
        pages_ << page;
        tabs_->addTab(page, tabTitles()[i], tabSymbols()[i]);
        tabs_->setTabShown(i, built != nullptr);
        ++i;
    }
    const QSize first =
        pages_.isEmpty() ? QSize(kWidth, kMaxHeight) : pages_[0]->property("preferredContentSize").toSize();
    tabs_->setPreferredContentSize(first);
    view->setFixedSize(first.width(), tabs_->barHeight() + first.height());
    // Centred only here, when the window is built. On a free area 1920 wide starting at 0, the
    // centre is 959 and the 560 wide window starts at x = 679.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        view->move(avail.center() - QPoint(view->width() / 2, view->height() / 2));
    }
    // Set after the pages are in, so adding them cannot resize the window through this callback.
    tabs_->fitToTab = [self](int index) {
        if (self) self->fitWindow(index);
    };

    // Another process may change the settings file while the window is open;
    // what this process writes is not news.
    Defaults& store = Defaults::standard();
    // Watches the file of the standard store, whichever store the Upload tab was given.
    fileWatch_ = std::make_unique<SettingsFileWatch>(store.filePath());
    connect(fileWatch_.get(), &SettingsFileWatch::changedElsewhere, this, &SettingsWindow::scheduleRefresh);
    connect(&store, &Defaults::changed, fileWatch_.get(), &SettingsFileWatch::noteOwnWrite);
}

// A natural height of 411.2 gives 412 + 8 = 420; 100 gives 108, raised to 240; 900 gives 908, cut
// to 720.
int SettingsWindow::tabContentHeight(double natural) {
    const int h = int(std::ceil(natural)) + 8;
    return std::clamp(h, kMinHeight, kMaxHeight);
}

QSize SettingsWindow::tabContentSize(QWidget* page) {
    if (!page) return {kWidth, kMinHeight};
    // Measure afresh: a row shown, hidden or reworded since the last look
    // must count.
    const QList<QWidget*> inside = page->findChildren<QWidget*>();
    // The search is recursive, so nested rows drop their cached size hints too. The page itself is
    // not in the list, hence the separate invalidate() of its own layout below.
    for (QWidget* w : inside) {
        if (w->layout()) w->layout()->invalidate();
        w->updateGeometry();
    }
    QLayout* column = page->layout();
    if (column) column->invalidate();
    const int natural = column ? column->sizeHint().height() : page->sizeHint().height();
    return {kWidth, tabContentHeight(natural)};
}

QSize SettingsWindow::tabSize(int tab) {
    if (!window_) build();
    // An unknown tab gets the full height, unlike a null page in tabContentSize(), which gets the
    // least.
    if (tab < 0 || tab >= pages_.size()) return {kWidth, kMaxHeight};
    return pages_[tab]->property("preferredContentSize").toSize();
}

void SettingsWindow::fitWindow(int tab) {
    const QSize s = tabSize(tab);
    // Tested after tabSize(), because that call may have just built both.
    if (!tabs_ || !window_) return;
    tabs_->setPreferredContentSize(s);
    window_->setFixedSize(s.width(), tabs_->barHeight() + s.height());
    // Lays the contents out now instead of at the next turn of the event loop.
    if (QLayout* l = window_->layout()) l->activate();
}

std::optional<QByteArray> SettingsWindow::renderWindowForPreview(int tab, double scale,
                                                                const std::function<void(QWidget*)>& present) {
    if (!window_) build();
    refresh();
    if (tabs_) tabs_->setSelectedIndex(tab);
    if (!window_ || !tabs_) return std::nullopt;
    // This is the stored size: refresh() measures only General again, so another page counts as it
    // was last fitted.
    const QSize size = tabSize(tab);
    tabs_->setPreferredContentSize(size);
    window_->setFixedSize(size.width(), tabs_->barHeight() + size.height());
    if (QLayout* l = window_->layout()) l->activate();
    if (present) present(window_);
    return widgetpng::opaquePNG(window_, scale);
}

void SettingsWindow::refitGeneralTab() {
    refitTab(0);
}

void SettingsWindow::refitTab(int tab) {
    if (tab < 0 || tab >= pages_.size()) return;
    QWidget* page = pages_[tab];
    const QSize measured = tabContentSize(page);
    // An unchanged size ends here, so calling this after any change of rows is cheap and does not
    // touch the window.
    if (measured == page->property("preferredContentSize").toSize()) return;
    page->setProperty("preferredContentSize", measured);
    page->setFixedSize(measured);
    // A page that is not selected only has its new size stored; fitWindow() uses it when called
    // for that tab. The property must be written first, since fitWindow() reads it.
    if (tabs_ && tabs_->selectedIndex() == tab) fitWindow(tab);
}

QWidget* SettingsWindow::buildRecording() {
    return recording_->build();
}

void SettingsWindow::refreshRecording() {
    recording_->refresh();
}

QWidget* SettingsWindow::buildUpload() {
    return upload_->build();
}

void SettingsWindow::refreshUpload() {
    upload_->refresh();
}

void SettingsWindow::refresh() {
    // Recording reloads itself.
    refreshUpload();
    refreshGeneral();
    refreshText();
    refreshShortcuts();
    refreshSaving();
    refreshStamp();
    if (QThread::currentThread() != qApp->thread()) {
        twLog.error("settings refresh off the main thread; the page size is left as it is");
        return;
    }
    // The other pages keep their stored size until refitTab() is called for them.
    refitGeneralTab();
}

// Runs at every activation, so Recording is reloaded only if the helper can be used and the stored
// setting, read afresh, is on.
void SettingsWindow::windowDidBecomeKey() {
    // Back from setting the Do Not Disturb helper up: look at it again.
    if (recording_->quietAvailable() && RecordingSettings(Defaults::standard()).doNotDisturb) refreshRecording();
}

// The commit may finish after the window is hidden, as the keyring answers later; this works
// because closing destroys neither the window nor the tab.
void SettingsWindow::windowWillClose() {
    // Nothing else is saved here: every control stored its value when it
    // changed. A text field still being edited ends its editing now; a
    // recording ends keeping the old shortcut, and the global keys return.
    upload_->commitFocused();
    for (const auto& [action, recorder] : recorders_) recorder->stopRecording();
    // The well is null until General's page has been built.
    if (windowGroundWell_) windowGroundWell_->closePanel();
}

} // namespace tw
