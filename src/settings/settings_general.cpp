// The General tab: Screen Recording state, the takeover of Pikora's keys,
// Open at login, the after-grab card, desktop icons and the look of window
// grabs.
#include "capture/window_capture_look.h"
#include "cards/thumbnail_controller.h"
#include "core/app_settings.h"
#include "core/captured_shot.h"
#include "platform/appearance_widgets.h"
#include "settings/settings_controls.h"
#include "settings/settings_kit.h"
#include "settings/settings_window.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace tw {

using SettingsKit::popup;
using SettingsKit::toggle;

namespace {

// Keys this page uses by name; those of the after-grab card come from settings_key. A value
// already stored is no longer found if its string here changes. The two takeover keys are only
// read in this code, because the takeover itself is left to env_.pikoraAction.
const QString kHideDesktopIcons = QStringLiteral("hideDesktopIcons");
const QString kWindowMode = QStringLiteral("windowCapture.mode");
const QString kWindowGround = QStringLiteral("windowCapture.ground");
const QString kTakeoverState = QStringLiteral("pikoraTakeover.state");
const QString kTakeoverSealed = QStringLiteral("pikoraTakeover.sealed");
// Starts with a space because takeoverRow appends it to a finished sentence.
const QString kAddToPikora = QStringLiteral(" Turn them off inside Pikora if you open it.");

// Widths of the control column, handed to row(). The grant width is also taken off kTextColumn so
// that the hint gets what is left, and the well width equals the width in ColorWell::sizeHint().
constexpr int kPopupWidth = 190;
constexpr int kGrantWidth = 150;
constexpr int kWellWidth = 44;

// The count must be at least 1, since std::clamp needs a lower bound that is not above the upper
// one. With four choices, -1 becomes 0 and 7 becomes 3.
int clampIndex(int index, int count) {
    return std::clamp(index, 0, count - 1);
}

// Reduces the stored text to one of three states. A missing key and an unknown word both count as
// pending, so callers need no fourth case.
QString takeoverState(const Defaults& d) {
    const QString s = d.stringValue(kTakeoverState).value_or(QString());
    return s == QStringLiteral("done") || s == QStringLiteral("givenBack") ? s : QStringLiteral("pending");
}

// A push button's natural width for a title.
int buttonWidth(const QString& title) {
    // This button is never shown; it exists so that the current style can say how wide the title
    // needs to be at font size 13.
    QPushButton b(title);
    b.setFont(SettingsKit::font(13));
    return int(std::ceil(double(b.sizeHint().width())));
}

// The after-grab card itself, marked as a preview: it places itself by the
// stored placement, takes no Escape and does not fade on its own.
class CardSample : public SettingsSampleCard {
public:
    CardSample() { card_.setPreview(true); }
    void show(const CapturedShot& shot) override { card_.show(shot, false); }
    void dismiss() override { card_.dismiss(); }

private:
    // Held by value, so destroying the sample destroys its controller too.
    ThumbnailController card_;
};

} // namespace

// The caller owns the returned card and knows it only as SettingsSampleCard, because CardSample is
// local to this file.
std::unique_ptr<SettingsSampleCard> SettingsWindow::makeCardSample() {
    return std::make_unique<CardSample>();
}

// ---- rules

QString SettingsWindow::grantStatus(bool granted, Look look) {
    // Rich text fixes the dot's colour when the string is built, so a change of look needs a new
    // string. That is why the look is a parameter and refreshGeneral builds the text again each
    // time.
    const QColor dot = granted ? SettingsKit::green(look) : SettingsKit::orange(look);
    return QStringLiteral(
               "<div align=\"right\"><span style=\"font-size:11px; color:%1\">\u25CF </span>"
               "<span style=\"font-size:13px; font-weight:500\">%2</span></div>")
        .arg(dot.name(), granted ? QStringLiteral("On") : QStringLiteral("Off"));
}

// The askAtLaunch flag matters only while access is missing; once granted, the hint is the same
// for either value.
QString SettingsWindow::grantHint(bool granted, bool askAtLaunch) {
    if (granted) return QStringLiteral("Needed to grab anything.");
    return askAtLaunch ? QStringLiteral("The desktop asks once more after you turn it on.")
                       : QStringLiteral("The desktop asks once more on your first grab.");
}

// Only a direct build whose takeover is still pending gets the launch wording of the hint; once
// the state is done or givenBack, the hint speaks of the first grab instead.
bool SettingsWindow::askAtLaunchDefault() const {
    return distribution_ == Distribution::Direct && takeoverState(Defaults::standard()) == QStringLiteral("pending");
}

// Works out the whole row from its inputs alone, without reading settings or the environment, so
// the label, the button title and the enabled state cannot disagree about the state. When Pikora
// is not installed the label stays empty and shown is false, yet the button fields are still
// filled.
SettingsWindow::TakeoverRow SettingsWindow::takeoverRow(const TakeoverInputs& in) {
    TakeoverRow r;
    r.shown = in.installed;
    // The same fallback as takeoverState(), needed again because refreshGeneral passes the stored
    // text raw: an empty string becomes pending here.
    const QString state = in.state == QStringLiteral("done") || in.state == QStringLiteral("givenBack")
                              ? in.state
                              : QStringLiteral("pending");
    if (in.installed) {
        if (state == QStringLiteral("pending")) {
            r.label = in.granted ? QStringLiteral("Checks a test grab, then takes over Pikora's keys.")
                                 : QStringLiteral("Takes over Pikora's keys once Screen Recording is on.");
            // The extra note hangs on pikoraEmpty while pending and on sealed once done; givenBack
            // never shows it.
            if (in.pikoraEmpty) r.label += kAddToPikora;
        } else if (state == QStringLiteral("givenBack")) {
            r.label = QStringLiteral("Pikora has its keys back; Tarnwick uses the Ctrl+Alt keys.");
        } else {
            // The keys are joined in the order given: A and B read as "Tarnwick has Pikora's keys
            // (A, B)."
            r.label = QStringLiteral("Tarnwick has Pikora's keys (") + in.keys.join(QStringLiteral(", ")) +
                      QStringLiteral(").");
            if (in.sealed) r.label += kAddToPikora;
        }
    }
    // The button names the step that leads out of the present state: done offers the return,
    // givenBack offers the takeover again. These titles are also measured in buildGeneral, so a
    // new one has to be added there too.
    r.button = state == QStringLiteral("pending") ? QStringLiteral("Take Over Now")
               : state == QStringLiteral("done")  ? QStringLiteral("Return Pikora's Keys")
                                                  : QStringLiteral("Take Over Pikora's Keys");
    // Only a pending takeover depends on Screen Recording. In the done and givenBack states the
    // button stays usable without the grant.
    r.enabled = state != QStringLiteral("pending") || in.granted;
    return r;
}

bool SettingsWindow::granted() const {
    // A set override wins, but the argument of value_or is evaluated first, so the environment is
    // asked in either case.
    return previewGrantOverride_.value_or(env_.screenCaptureGranted());
}

// ---- page

QWidget* SettingsWindow::buildGeneral() {
    using SettingsKit::row;
    // Needed here only for the one-time import further down. The controls are built without their
    // stored values, which refreshGeneral fills in.
    Defaults& d = Defaults::standard();

    // Screen Recording: its state and the button that leads to the grant.
    grantState_ = new SettingsLabel;
    grantState_->setObjectName(QStringLiteral("grantState"));
    grantState_->setTextFormat(Qt::RichText);
    grantState_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grantState_->setFont(SettingsKit::font(13, QFont::Medium));
    grantState_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    grantButton_ = new QPushButton(QStringLiteral("Turn On\u2026"));
    grantButton_->setObjectName(QStringLiteral("grantButton"));
    // The visible title does not say what is turned on, so assistive technology gets the full
    // phrase.
    grantButton_->setAccessibleName(QStringLiteral("Turn On Screen Recording"));
    // The callback is given just the widget, so the state it needs travels as the dynamic property
    // "tinted", which refreshGeneral sets.
    paintsWithAppearance(grantButton_, [](QWidget* w) {
        // Tinted with the accent colour while access is missing.
        QPalette p;
        if (w->property("tinted").toBool()) {
            QColor accent = Appearance::color(ColorRole::ControlAccent);
            accent.setAlphaF(1);
            p.setColor(QPalette::Button, accent);
            p.setColor(QPalette::ButtonText, Qt::white);
        }
        // Without the tint this is a default palette that sets no colours of its own, so the
        // button drops the accent and inherits its colours again.
        w->setPalette(p);
    });
    connect(grantButton_, &QPushButton::clicked, this, &SettingsWindow::openGrant);
    auto* grantGroup = new QWidget;
    grantGroup->setObjectName(QStringLiteral("grantGroup"));
    auto* gl = new QHBoxLayout(grantGroup);
    gl->setContentsMargins(0, 0, 0, 0);
    gl->setSpacing(10);
    // The stretch gives the label all spare width. When the button is hidden after a grant, the
    // right-aligned text therefore moves out to the edge of the row.
    gl->addWidget(grantState_, 1, Qt::AlignVCenter);
    gl->addWidget(grantButton_, 0, Qt::AlignVCenter);
    // Handed to row() as a finished field instead of as text, so that refreshGeneral can change
    // the wording later.
    grantHintField_ =
        SettingsKit::hintField(grantHint(granted(), askAtLaunchDefault()), SettingsKit::kTextColumn - kGrantWidth);
    grantHintField_->setObjectName(QString(SettingsKit::rowHintID));
    grantRow_ = row(QStringLiteral("Screen Recording"), std::nullopt, grantHintField_, grantGroup, kGrantWidth).view;

    // The rows of the first card, from top to bottom. The takeover row is added only in a direct
    // build, which is why this is a list that grows.
    QList<QWidget*> setup{grantRow_};

    // The takeover of Pikora's keys, direct build only; the button column
    // keeps one width whatever its title.
    if (distribution_ == Distribution::Direct) {
        const int w = std::max({buttonWidth(QStringLiteral("Return Pikora's Keys")),
                                buttonWidth(QStringLiteral("Take Over Pikora's Keys")),
                                buttonWidth(QStringLiteral("Take Over Now"))});
        pikoraButton_ = new QPushButton(QStringLiteral("Return Pikora's Keys"));
        pikoraButton_->setObjectName(QStringLiteral("pikoraButton"));
        connect(pikoraButton_, &QPushButton::clicked, this, &SettingsWindow::pikoraAction);
        auto* group = new QWidget;
        auto* pl = new QHBoxLayout(group);
        pl->setContentsMargins(0, 0, 0, 0);
        pl->setSpacing(0);
        // Pushes the button to the right when its present title is narrower than the column.
        pl->addStretch(1);
        pl->addWidget(pikoraButton_);
        pikoraLabel_ = SettingsKit::hintField(QString(), SettingsKit::kTextColumn - w);
        pikoraLabel_->setObjectName(QStringLiteral("pikoraLabel"));
        pikoraRow_ = row(QStringLiteral("Pikora"), std::nullopt, pikoraLabel_, group, w).view;
        pikoraRow_->setObjectName(QStringLiteral("pikoraRow"));
        // The takeover row, label and button are made only in this branch, so code outside it has
        // to test them for null.
        setup << pikoraRow_;
    }

    // Open at login.
    loginBox_ = toggle(QStringLiteral("loginBox"));
    setup << row(QStringLiteral("Open at login"), std::nullopt, nullptr, loginBox_, loginBox_->sizeHint().width()).view;
    if (!env_.loginAvailable()) {
        loginBox_->setEnabled(false);
        loginBox_->setToolTip(QStringLiteral("Available when Tarnwick runs from an installed package."));
    }
    // Connected to clicked and not to toggled: the setChecked() in refreshGeneral would emit
    // toggled, and a reload would then try to change the login item.
    connect(loginBox_, &SettingsSwitch::clicked, this, &SettingsWindow::toggleLogin);

    // After a grab.
    thumbnailBox_ = toggle(QStringLiteral("thumbnailBox"));
    connect(thumbnailBox_, &SettingsSwitch::clicked, this, &SettingsWindow::toggleThumbnail);
    // The index is all that links a title to its value, so the titles must stay in the order of
    // AppSettings::thumbnailSecondsChoices.
    thumbnailSecondsPopup_ = popup({QStringLiteral("3 Seconds"), QStringLiteral("6 Seconds"),
                                    QStringLiteral("12 Seconds"), QStringLiteral("Until I Close It")},
                                   QStringLiteral("thumbnailSecondsPopup"));
    // QComboBox emits activated for a choice by the user only. With currentIndexChanged, the
    // setCurrentIndex() of a reload would write the setting back.
    connect(thumbnailSecondsPopup_, &QComboBox::activated, this, &SettingsWindow::thumbnailSecondsChanged);
    // Same rule as above: the order of the titles has to match kAllThumbnailPlacements, which both
    // the reload and the change handler index.
    thumbnailPlacementPopup_ =
        popup({QStringLiteral("Top Center"), QStringLiteral("Top Left"), QStringLiteral("Top Right"),
               QStringLiteral("Bottom Left"), QStringLiteral("Bottom Center"), QStringLiteral("Bottom Right")},
              QStringLiteral("thumbnailPlacementPopup"));
    connect(thumbnailPlacementPopup_, &QComboBox::activated, this, &SettingsWindow::thumbnailPlacementChanged);
    quickEditPopup_ = popup({QStringLiteral("Center of Screen"), QStringLiteral("At the Thumbnail")},
                            QStringLiteral("quickEditPopup"));
    connect(quickEditPopup_, &QComboBox::activated, this, &SettingsWindow::quickEditPlacementChanged);
    swipeBox_ = toggle(QStringLiteral("swipeBox"));
    connect(swipeBox_, &SettingsSwitch::clicked, this, &SettingsWindow::toggleSwipe);

    const int switchWidth = thumbnailBox_->sizeHint().width();
    const auto shows = row(QStringLiteral("Show a thumbnail"), std::nullopt, nullptr, thumbnailBox_, switchWidth);
    const auto stays = row(QStringLiteral("Stays"), std::nullopt, nullptr, thumbnailSecondsPopup_, kPopupWidth);
    const auto position = row(QStringLiteral("Position"), std::nullopt, nullptr, thumbnailPlacementPopup_, kPopupWidth);
    const auto edit = row(QStringLiteral("Edit opens"), std::nullopt, nullptr, quickEditPopup_, kPopupWidth);
    const auto swipe = row(QStringLiteral("Swipe to close"), QStringLiteral("Two fingers sideways on the touchpad."),
                           nullptr, swipeBox_, switchWidth);
    // These titles are dimmed while the thumbnail is off. The title of the first row is left out,
    // because its switch is the one that turns the card on again.
    thumbnailRowTitles_ = {stays.title, position.title, edit.title, swipe.title};

    // Grabs and recordings.
    desktopIconsBox_ = toggle(QStringLiteral("desktopIconsBox"));
    connect(desktopIconsBox_, &SettingsSwitch::clicked, this, &SettingsWindow::toggleDesktopIcons);
    const auto icons = row(QStringLiteral("Hide desktop icons"), QStringLiteral("Only the picture leaves them out."),
                           nullptr, desktopIconsBox_, switchWidth);

    QWidget* setupCard = SettingsKit::card(setup);
    QWidget* afterCard = SettingsKit::card({shows.view, stays.view, position.view, edit.view, swipe.view});
    QWidget* grabsCard = SettingsKit::card({icons.view});

    // Pikora's window-grab look comes over once, before the pop-up shows it.
    if (env_.pikoraDomain) WindowCaptureLook::importFromPikoraOnce(env_.pikoraDomain(), d);

    // Window grabs.
    windowLookPopup_ = popup({QStringLiteral("No Shadow"), QStringLiteral("Shadow on Clear"),
                              QStringLiteral("Shadow on Color"), QStringLiteral("Shadow on Wallpaper")},
                             QStringLiteral("windowLookPopup"));
    // The titles above follow the order of kAllWindowCaptureModes, since windowLookChanged turns
    // the index straight into a mode.
    connect(windowLookPopup_, &QComboBox::activated, this, &SettingsWindow::windowLookChanged);
    windowGroundWell_ = new ColorWell;
    windowGroundWell_->setObjectName(QStringLiteral("windowGroundWell"));
    // The well reports each change while its panel is open, so the colour is stored as the user
    // tries it, with no confirming step.
    connect(windowGroundWell_, &ColorWell::colorPicked, this, &SettingsWindow::windowGroundChanged);
    const auto shadow = row(QStringLiteral("Shadow"), std::nullopt, nullptr, windowLookPopup_, kPopupWidth);
    const auto ground = row(QStringLiteral("Ground color"), std::nullopt, nullptr, windowGroundWell_, kWellWidth);
    windowGroundRow_ = ground.view;
    windowGroundRow_->setObjectName(QStringLiteral("windowGroundRow"));
    QWidget* windowCard = SettingsKit::card({shadow.view, ground.view});

    QWidget* page = SettingsKit::page({SettingsKit::header(QStringLiteral("Setup")), setupCard,
                                       SettingsKit::header(QStringLiteral("After a grab")), afterCard,
                                       SettingsKit::header(QStringLiteral("Grabs and recordings")), grabsCard,
                                       SettingsKit::header(QStringLiteral("Window grabs")), windowCard});

    // Access that nobody asks for has no row; the takeover row waits for
    // the reload to know whether Pikora is there.
    SettingsKit::setRow(grantRow_, !env_.accessAsksUser());
    // The second argument of setRow means hidden, hence the negation.
    if (pikoraRow_) SettingsKit::setRow(pikoraRow_, !env_.pikoraInstalled());

    // Made once and kept if the page is built again, so that the timeout is not connected twice.
    // showPlacementPreview uses this timer without a null check and therefore needs buildGeneral
    // to have run.
    if (!placementPreviewClose_) {
        placementPreviewClose_ = new QTimer(this);
        placementPreviewClose_->setSingleShot(true);
        placementPreviewClose_->setTimerType(Qt::PreciseTimer);
        placementPreviewClose_->setInterval(kPlacementPreviewMs);
        connect(placementPreviewClose_, &QTimer::timeout, this, [this] {
            if (placementPreview_) placementPreview_->dismiss();
        });
    }
    return page;
}

// ---- reload

void SettingsWindow::refreshGeneral() {
    // Brings the page in line with the settings and the environment. Each control is tested for
    // null before use, and setting the values does not call the change handlers, because those
    // listen to signals of user actions only.
    Defaults& d = Defaults::standard();
    // The login item as the desktop has it.
    if (loginBox_) loginBox_->setChecked(env_.loginIsOn());

    // Screen Recording, never asking for it.
    const bool isGranted = granted();
    if (grantState_) grantState_->setText(grantStatus(isGranted, Appearance::effectiveLook(grantState_)));
    if (grantHintField_) grantHintField_->setText(grantHint(isGranted, askAtLaunchDefault()));
    if (grantButton_) {
        grantButton_->setHidden(isGranted);
        grantButton_->setProperty("tinted", !isGranted);
        // A dynamic property changes no palette by itself, so it is set first and the follower is
        // then told to repaint.
        if (AppearanceFollower* f = appearanceFollower(grantButton_)) f->repaint();
    }

    // The takeover row.
    TakeoverInputs in;
    in.installed = env_.pikoraInstalled();
    in.state = d.stringValue(kTakeoverState).value_or(QString());
    in.granted = isGranted;
    in.sealed = d.boolValue(kTakeoverSealed).value_or(false);
    // Skipped once the takeover is done, because takeoverRow looks at pikoraEmpty only while
    // pending.
    if (in.installed && takeoverState(d) != QStringLiteral("done")) {
        const auto prefs = env_.readPikora ? env_.readPikora() : std::nullopt;
        // Settings that cannot be read, or no reader at all, count the same as empty ones.
        in.pikoraEmpty = !prefs || prefs->isEmpty();
    }
    if (in.installed && env_.pikoraSharedKeys) in.keys = env_.pikoraSharedKeys();
    const TakeoverRow takeover = takeoverRow(in);
    if (pikoraLabel_) pikoraLabel_->setText(takeover.label);
    if (pikoraRow_) SettingsKit::setRow(pikoraRow_, !takeover.shown);
    if (pikoraButton_) {
        pikoraButton_->setText(takeover.button);
        pikoraButton_->setEnabled(takeover.enabled);
    }

    // The after-grab card.
    const bool thumbnails = AppSettings::showThumbnail(d);
    if (thumbnailBox_) thumbnailBox_->setChecked(thumbnails);
    if (desktopIconsBox_) desktopIconsBox_->setChecked(d.boolValue(kHideDesktopIcons).value_or(false));
    if (thumbnailSecondsPopup_) {
        const auto& choices = AppSettings::thumbnailSecondsChoices;
        const double seconds = AppSettings::thumbnailSeconds(d);
        // Whole numbers of this size are exact as doubles, so plain equality works. A stored 4.5
        // matches no choice and falls back to index 1, "6 Seconds".
        const auto it = std::find_if(choices.begin(), choices.end(), [&](int c) { return double(c) == seconds; });
        thumbnailSecondsPopup_->setCurrentIndex(it == choices.end() ? 1 : int(it - choices.begin()));
        // The choice stays visible while thumbnails are off, but cannot be changed.
        thumbnailSecondsPopup_->setEnabled(thumbnails);
    }
    if (thumbnailPlacementPopup_) {
        const auto& all = kAllThumbnailPlacements;
        const auto it = std::find(all.begin(), all.end(), AppSettings::thumbnailPlacement(d));
        // A placement that is not in the list shows as the first entry, "Top Center".
        thumbnailPlacementPopup_->setCurrentIndex(it == all.end() ? 0 : int(it - all.begin()));
        thumbnailPlacementPopup_->setEnabled(thumbnails);
    }
    if (quickEditPopup_) {
        quickEditPopup_->setCurrentIndex(AppSettings::quickEditPlacement(d) == QuickEditPlacement::AtThumbnail ? 1 : 0);
        quickEditPopup_->setEnabled(thumbnails);
    }
    if (swipeBox_) {
        swipeBox_->setChecked(AppSettings::thumbnailSwipeToClose(d));
        swipeBox_->setEnabled(thumbnails);
    }
    // Only a stored false dims the titles; absent or unreadable counts as on.
    const bool dimmed = d.boolValue(settings_key::showThumbnail) == std::optional<bool>(false);
    for (SettingsLabel* title : thumbnailRowTitles_)
        title->setRole(dimmed ? SettingsTextRole::Tertiary : SettingsTextRole::Label);

    // Window grabs.
    const WindowCaptureMode mode = windowCaptureMode(d);
    if (windowLookPopup_) {
        // The position of the mode in this array is the index in the pop-up, the reverse of the
        // lookup in windowLookChanged.
        const auto* all = std::begin(kAllWindowCaptureModes);
        windowLookPopup_->setCurrentIndex(int(std::find(all, std::end(kAllWindowCaptureModes), mode) - all));
    }
    // setColor() emits nothing, so loading the colour does not write it back to the settings.
    if (windowGroundWell_) windowGroundWell_->setColor(WindowCaptureLook::groundColor(d));
    // The ground colour applies to one mode only, so its row is hidden for the others.
    if (windowGroundRow_) SettingsKit::setRow(windowGroundRow_, mode != WindowCaptureMode::shadowColor);
}

// ---- actions

void SettingsWindow::openGrant() {
    if (env_.openAccessSettings) env_.openAccessSettings();
}

void SettingsWindow::toggleLogin(bool on) {
    // The switch has already flipped when the click arrives. After a failure the alert gives the
    // reason, and the refresh below sets the switch back.
    const auto done = env_.setLogin(on);
    if (!done) {
        twLog.error("launch at login change failed: %s", done.error());
        env_.alert(QStringLiteral("Open at login did not change"), done.error().text);
    }
    // The switch shows what the desktop really has.
    refresh();
}

void SettingsWindow::pikoraAction() {
    if (env_.pikoraAction) env_.pikoraAction();
}

void SettingsWindow::toggleThumbnail(bool on) {
    // Written before the refresh, which reads this value back to enable or disable the other
    // controls of the card.
    Defaults::standard().set(settings_key::showThumbnail, on);
    refresh();
}

void SettingsWindow::thumbnailSecondsChanged(int index) {
    const auto& choices = AppSettings::thumbnailSecondsChoices;
    // Stored as a whole number and compared as a double in refreshGeneral. Clamping keeps an index
    // of -1 from reaching outside the array.
    Defaults::standard().set(settings_key::thumbnailSeconds,
                             int64_t(choices[size_t(clampIndex(index, int(choices.size())))]));
}

void SettingsWindow::thumbnailPlacementChanged(int index) {
    const auto& all = kAllThumbnailPlacements;
    // Has to be stored before the preview, because the sample card places itself by the stored
    // placement.
    Defaults::standard().set(settings_key::thumbnailPlacement,
                             rawValue(all[size_t(clampIndex(index, int(all.size())))]));
    showPlacementPreview();
}

void SettingsWindow::showPlacementPreview() {
    // The preview goes to the screen that holds the settings window, or to the primary screen if
    // there is no window.
    QScreen* screen = window_ ? window_->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen || !env_.sampleShot) return;
    const std::optional<CapturedShot> shot = env_.sampleShot(screen);
    if (!shot) return;
    // Stopped only after a shot is in hand: if the shot fails, a preview already on screen still
    // closes on time. Stopping before show() keeps an old timeout from dismissing the new card.
    placementPreviewClose_->stop();
    // Created on the first preview and reused afterwards. If no card can be made, the timer stays
    // stopped, as there is nothing to close.
    if (!placementPreview_) {
        if (env_.makeSampleCard) placementPreview_ = env_.makeSampleCard();
        if (!placementPreview_) return;
    }
    placementPreview_->show(*shot);
    // Each pick starts the full interval anew, so during quick changes the card stays until
    // kPlacementPreviewMs after the last one.
    placementPreviewClose_->start();
}

void SettingsWindow::quickEditPlacementChanged(int index) {
    // Index 0 and the -1 of an empty selection both mean the centre; anything higher means the
    // thumbnail.
    Defaults::standard().set(settings_key::quickEditPlacement,
                             rawValue(index > 0 ? QuickEditPlacement::AtThumbnail : QuickEditPlacement::Center));
}

void SettingsWindow::toggleSwipe(bool on) {
    // No refresh follows, because no other control on this page depends on this value.
    Defaults::standard().set(settings_key::thumbnailSwipeToClose, on);
}

void SettingsWindow::toggleDesktopIcons(bool on) {
    Defaults::standard().set(kHideDesktopIcons, on);
}

void SettingsWindow::windowLookChanged(int index) {
    const int count = int(std::size(kAllWindowCaptureModes));
    const WindowCaptureMode mode = kAllWindowCaptureModes[clampIndex(index, count)];
    Defaults::standard().set(kWindowMode, toString(mode));
    // Set directly from the new mode instead of through a full reload. The refit comes after it,
    // since showing or hiding the row changes the height of the page.
    SettingsKit::setRow(windowGroundRow_, mode != WindowCaptureMode::shadowColor);
    refitGeneralTab();
}

void SettingsWindow::windowGroundChanged(const QColor& color) {
    // If the colour has no hex form, nothing is written and the stored ground colour stays as it
    // was.
    if (const auto text = WindowCaptureLook::hex(color)) Defaults::standard().set(kWindowGround, *text);
}

} // namespace tw
