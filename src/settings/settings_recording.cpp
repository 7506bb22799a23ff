/*
 * Builds the Recording page, loads its controls from the stored settings and the desktop's device
 * lists, and writes choices straight back. A control's action goes through save(), which applies
 * one change to freshly read settings, writes them, reloads the page and refits the window. The id
 * lists that refresh() fills turn a pop-up index into a device, so they are rebuilt together with
 * the pop-up items. Questions to the desktop go through readers_, whose empty entries the
 * constructor fills. The Do Not Disturb state arrives from a coroutine, which reloads the page
 * when the answer has changed.
 */
#include "settings/settings_recording.h"

#include "platform/input.h"
#include "recording/recording_settings.h"
#include "settings/settings_controls.h"
#include "settings/settings_devices.h"
#include "settings/settings_window.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

namespace tw {

using SettingsKit::popup;
using SettingsKit::toggle;

namespace {

const QString kRefused = QStringLiteral("The desktop has it turned off for Tarnwick.");
const QString kKeysHint = QStringLiteral("Shortcuts are keys pressed with Ctrl, Super or Alt.");
// X hands every client what is typed, so "All keys" shows passwords too.
const QString kAllKeysHint =
    QStringLiteral("Everything you type is shown and burned into the movie, passwords included.");
const QString kQuietMissing = QStringLiteral("The desktop lets apps turn this on only through Shortcuts.");
const QString kQuietDuplicated = QStringLiteral("Two shortcuts share its name, so delete one in Shortcuts.");

QPushButton* button(const QString& title, const QString& name) {
    auto* b = new QPushButton(title);
    b->setObjectName(name);
    return b;
}

// One title per device; a title that repeats an earlier one gets its count,
// so two devices of one name stay two items.
QStringList distinctTitles(const std::vector<CaptureDevice>& devices) {
    QStringList out;
    for (const CaptureDevice& d : devices) {
        // A device without a title is listed under its id, so its item is not blank.
        const QString title = d.title.isEmpty() ? d.id : d.title;
        // Counts the titles already given out, numbered ones included: three devices called "Mic"
        // become "Mic", "Mic (2)" and "Mic (3)".
        const auto same = std::count_if(out.cbegin(), out.cend(), [&](const QString& t) {
            return t == title || t.startsWith(title + QStringLiteral(" ("));
        });
        out << (same == 0 ? title : QStringLiteral("%1 (%2)").arg(title).arg(same + 1));
    }
    return out;
}

// Clearing loses the selection, so the caller has to set the current index again afterwards.
void refill(QComboBox* popup, const QStringList& items) {
    popup->clear();
    popup->addItems(items);
}

// An empty optional equals another empty one, so "Off" is found at its own place in the list. An
// id that is not listed gives -1.
int indexOf(const std::vector<std::optional<QString>>& ids, const std::optional<QString>& id) {
    const auto it = std::find(ids.cbegin(), ids.cend(), id);
    return it == ids.cend() ? -1 : int(it - ids.cbegin());
}

// An index outside the list gives the same empty result as "Off", so a pop-up with no current item
// (-1) reads as no device.
std::optional<QString> idAt(const std::vector<std::optional<QString>>& ids, int index) {
    if (index < 0 || size_t(index) >= ids.size()) return std::nullopt;
    return ids[size_t(index)];
}

// How the desktop's hold stands now; missing when it has none.
QCoro::Task<QuietPresence> desktopHold() {
    QCoro::Task<std::shared_ptr<quiet::Backend>> finding = quiet::findBackend();
    // This reference is held in the coroutine's frame and keeps the backend alive while the
    // question below is suspended.
    const std::shared_ptr<quiet::Backend> backend = co_await finding;
    if (!backend) co_return QuietPresence{};
    QCoro::Task<QuietPresence> asking = backend->presence();
    const QuietPresence p = co_await asking;
    co_return p;
}

// The zero timer runs `done` from the event loop, not inside the request, so the asking method has
// returned by then. With the application as context it runs on the GUI thread.
void answerLater(std::function<void()> done) {
    QTimer::singleShot(0, qApp, std::move(done));
}

} // namespace

const QString& RecordingTab::quietShortcutName() {
    static const QString name = QStringLiteral("Tarnwick Do Not Disturb");
    return name;
}

RecordingTab::RecordingTab(SettingsWindow& window, RecordingReaders readers, bool direct)
    : window_(window), readers_(std::move(readers)) {
    // The defaults must come first: the next line calls a reader, and calling an empty
    // std::function throws. Without `direct` the desktop is not asked at all. The answer is kept
    // for the life of the tab.
    fillDefaults();
    quietAvailable_ = direct && readers_.quietHoldAvailable();
}

RecordingTab::~RecordingTab() = default;

// Fills only the entries left empty, and covers each one, so the other methods call readers
// without testing them.
void RecordingTab::fillDefaults() {
    RecordingReaders& r = readers_;
    if (!r.cameras) r.cameras = &systemCameras;
    if (!r.microphones) r.microphones = &systemMicrophones;
    if (!r.keystrokeAccess) r.keystrokeAccess = [] { return GlobalInput::shared().canWatchKeys(); };
    if (!r.askKeystrokeAccess) r.askKeystrokeAccess = [] {};
    if (!r.cameraAccess) r.cameraAccess = [] { return DeviceAccess::authorized; };
    if (!r.requestCameraAccess) r.requestCameraAccess = &answerLater;
    if (!r.microphoneAccess) r.microphoneAccess = [] { return DeviceAccess::authorized; };
    if (!r.requestMicrophoneAccess) r.requestMicrophoneAccess = &answerLater;
    if (!r.openPrivacy)
        r.openPrivacy = [](PrivacyPane) { twLog.info("recording access: the desktop has no settings for it"); };
    if (!r.quietHoldAvailable) r.quietHoldAvailable = [] { return quiet::notificationServerHolds() || quiet::gnomeBannersWritable(); };
    if (!r.readQuietPresence) r.readQuietPresence = &desktopHold;
    if (!r.addQuietShortcut) r.addQuietShortcut = [] {};
    if (!r.openShortcuts) r.openShortcuts = [] {};
}

// ---- page

QWidget* RecordingTab::build() {
    using SettingsKit::row;

    // Frame rate and the switches.
    QStringList rates;
    // The items follow the order of frameRates, because rateChanged() uses the item's index to
    // look the rate up there.
    for (int fps : RecordingSettings::frameRates) rates << QStringLiteral("%1 fps").arg(fps);
    ratePopup_ = popup(rates, QStringLiteral("recording.frameRate"));
    // QComboBox emits activated when the user picks an item, not when code sets the index.
    // refresh() can therefore reset the pop-ups without starting another save();
    // currentIndexChanged would make the two call each other.
    connect(ratePopup_, &QComboBox::activated, this, &RecordingTab::rateChanged);
    pointerBox_ = toggle(QStringLiteral("recording.showsPointer"));
    clicksBox_ = toggle(QStringLiteral("recording.showsClicks"));
    audioBox_ = toggle(QStringLiteral("recording.computerAudio"));
    // One switch is measured for all the switch rows, so their controls get the same column width.
    const int switchWidth = pointerBox_->sizeHint().width();

    // Microphone and its access row.
    microphonePopup_ = popup({QStringLiteral("Off")}, QStringLiteral("recording.microphone"));
    connect(microphonePopup_, &QComboBox::activated, this, &RecordingTab::microphoneChanged);
    QPushButton* micOpen = button(QStringLiteral("Open Settings"), QStringLiteral("recording.microphoneAccess"));
    connect(micOpen, &QPushButton::clicked, this, [this] { openPrivacy(PrivacyPane::microphone); });
    microphoneAccessRow_ =
        row(QStringLiteral("Microphone access"), kRefused, nullptr, micOpen, kOpenSettingsWidth).view;

    // Keystrokes and their access row.
    keysPopup_ = popup({QStringLiteral("Off"), QStringLiteral("Shortcuts"), QStringLiteral("All keys")},
                       QStringLiteral("recording.keystrokes"));
    connect(keysPopup_, &QComboBox::activated, this, &RecordingTab::keysChanged);
    QPushButton* keysOpen = button(QStringLiteral("Open Settings"), QStringLiteral("recording.keystrokesAccess"));
    connect(keysOpen, &QPushButton::clicked, this, [this] { openPrivacy(PrivacyPane::inputMonitoring); });
    keysAccessRow_ = row(QStringLiteral("Input Monitoring"), kRefused, nullptr, keysOpen, kOpenSettingsWidth).view;

    // The keystroke look.
    keysPlacePopup_ = popup({QStringLiteral("Bottom"), QStringLiteral("Top")}, QStringLiteral("recording.keystrokePlace"));
    // The items must stand in the order of the enum's values. refresh() casts the stored value to
    // an index and keysLookChanged() casts the index back, so an item added or moved here alone
    // would show and store the wrong choice. The keystroke mode and camera look pop-ups depend on
    // the same match.
    keysSizePopup_ = popup({QStringLiteral("Small"), QStringLiteral("Medium"), QStringLiteral("Large")},
                           QStringLiteral("recording.keystrokeSize"));
    // Both pop-ups share one handler, which tells them apart by the pointer. It is captured by
    // value because the loop variable is gone when the signal fires.
    for (QComboBox* p : {keysPlacePopup_, keysSizePopup_})
        connect(p, &QComboBox::activated, this, [this, p](int index) { keysLookChanged(p, index); });
    const auto keysPlace = row(QStringLiteral("Keystroke position"), QStringLiteral("Where the keys show in the take."),
                               nullptr, keysPlacePopup_, kPopupWidth);
    const auto keysSize = row(QStringLiteral("Keystroke size"), QStringLiteral("Scales with the area recorded."),
                              nullptr, keysSizePopup_, kPopupWidth);
    keysLookRows_ = {keysPlace.view, keysSize.view};

    // Camera, its access row and its look.
    cameraPopup_ = popup({QStringLiteral("Off")}, QStringLiteral("recording.camera"));
    connect(cameraPopup_, &QComboBox::activated, this, &RecordingTab::cameraChanged);
    QPushButton* cameraOpen = button(QStringLiteral("Open Settings"), QStringLiteral("recording.cameraAccess"));
    connect(cameraOpen, &QPushButton::clicked, this, [this] { openPrivacy(PrivacyPane::camera); });
    cameraAccessRow_ = row(QStringLiteral("Camera access"), kRefused, nullptr, cameraOpen, kOpenSettingsWidth).view;
    cameraSizePopup_ = popup({QStringLiteral("Small"), QStringLiteral("Medium"), QStringLiteral("Large")},
                             QStringLiteral("recording.cameraSize"));
    cameraShapePopup_ =
        popup({QStringLiteral("Circle"), QStringLiteral("Rounded square")}, QStringLiteral("recording.cameraShape"));
    for (QComboBox* p : {cameraSizePopup_, cameraShapePopup_})
        connect(p, &QComboBox::activated, this, [this, p](int index) { cameraLookChanged(p, index); });
    const auto cameraSize = row(QStringLiteral("Camera size"), QStringLiteral("Scales with the area recorded."),
                                nullptr, cameraSizePopup_, kPopupWidth);
    const auto cameraShape =
        row(QStringLiteral("Camera shape"), QStringLiteral("How your picture is cut."), nullptr, cameraShapePopup_,
            kPopupWidth);
    cameraLookRows_ = {cameraSize.view, cameraShape.view};

    // Do Not Disturb and the row that sets its helper up.
    quietBox_ = toggle(QStringLiteral("recording.doNotDisturb"));
    quietSetupButton_ = button(QStringLiteral("Add Shortcut"), QStringLiteral("recording.doNotDisturbSetup"));
    connect(quietSetupButton_, &QPushButton::clicked, this, &RecordingTab::quietSetup);
    // The whole row is kept, not just its view, because refresh() also rewrites the hint to fit
    // the state of the helper.
    quietSetupRow_ = row(QStringLiteral("Shortcut"), kQuietMissing, nullptr, quietSetupButton_, kAddShortcutWidth);

    for (SettingsSwitch* s : {pointerBox_, clicksBox_, audioBox_, quietBox_})
        connect(s, &SettingsSwitch::clicked, this, [this, s](bool on) { switchChanged(s, on); });

    // The rows in their cards. Click rings are drawn by the capture itself and the
    // microphone comes from the sound server, so those rows are always here.
    const auto keys = row(QStringLiteral("Show keystrokes"), kKeysHint, nullptr, keysPopup_, kPopupWidth);
    // Kept because refresh() swaps this hint for the password warning when all keys are shown.
    keysHint_ = keys.hint;
    QList<QWidget*> picture{
        row(QStringLiteral("Frame rate"), QStringLiteral("GIFs stay at 15 fps."), nullptr, ratePopup_, kPopupWidth).view,
        row(QStringLiteral("Show pointer"), QStringLiteral("Off leaves it out of the picture."), nullptr, pointerBox_,
            switchWidth)
            .view,
        row(QStringLiteral("Show clicks"), QStringLiteral("A ring marks each click."), nullptr, clicksBox_, switchWidth)
            .view,
        keys.view,
        keysAccessRow_,
        keysPlace.view,
        keysSize.view,
        row(QStringLiteral("Camera"), QStringLiteral("A view of you, draggable in the take."), nullptr, cameraPopup_,
            kPopupWidth)
            .view,
        cameraAccessRow_,
        cameraSize.view,
        cameraShape.view};
    QWidget* quietRow = row(QStringLiteral("Do Not Disturb"), QStringLiteral("Holds notifications while you record."),
                            nullptr, quietBox_, switchWidth)
                            .view;
    if (quietAvailable_) picture << quietRow << quietSetupRow_.view;
    QList<QWidget*> sound{
        row(QStringLiteral("Computer audio"), QStringLiteral("GIFs stay silent."), nullptr, audioBox_, switchWidth).view,
        row(QStringLiteral("Microphone"), QStringLiteral("Mixed with computer audio when both are on."), nullptr,
            microphonePopup_, kPopupWidth)
            .view,
        microphoneAccessRow_};

    // The page: the picture and sound cards under their headers.
    QWidget* page = SettingsKit::page({SettingsKit::header(QStringLiteral("Picture")), SettingsKit::card(picture),
                                       SettingsKit::header(QStringLiteral("Sound")), SettingsKit::card(sound)});
    if (!quietAvailable_) {
        // No hold on this desktop: the rows stay out of the card, their
        // controls are still reloaded.
        for (QWidget* r : {quietRow, quietSetupRow_.view}) {
            // The parent gives these rows an owner, so they are deleted with the page. The
            // explicit hide() keeps them from appearing when the page is shown.
            r->setParent(page);
            r->hide();
        }
    }
    // Comes after all the controls are made, since refresh() writes to nearly all of them and
    // tests only a few for null.
    refresh();
    return page;
}

// ---- reload

void RecordingTab::refresh() {
    // The rate pop-up stands for the whole page: it is null until build() has run, and then there
    // is nothing to reload.
    if (!ratePopup_) return;
    const RecordingSettings s(Defaults::standard());

    // Frame rate and switches.
    ratePopup_->setCurrentIndex(s.framesPerSecond == 60 ? 1 : 0);
    pointerBox_->setChecked(s.showsPointer);
    clicksBox_->setChecked(s.showsClicks);
    audioBox_->setChecked(s.computerAudio);

    // Microphones: a stored one that is gone shows "System Default"
    // and stays stored.
    const std::vector<CaptureDevice> mics = readers_.microphones();
    // This list runs parallel to the pop-up items: entry 0 is "Off", entry 1 is "System Default",
    // and devices follow in list order. With two microphones, item 3 is the second one. Any item
    // added to the pop-up needs an entry here at the same position.
    microphoneIDs_ = {std::nullopt, QString()};
    for (const CaptureDevice& m : mics) microphoneIDs_.emplace_back(m.id);
    refill(microphonePopup_, QStringList{QStringLiteral("Off"), QStringLiteral("System Default")} + distinctTitles(mics));
    const int mic = indexOf(microphoneIDs_, s.microphone);
    microphonePopup_->setCurrentIndex(mic < 0 ? 1 : mic);
    // Access is asked about only when a microphone is chosen. Of the possible answers only
    // `denied` brings the row up; `restricted` and `notDetermined` leave it hidden.
    SettingsKit::setRow(microphoneAccessRow_,
                        !s.microphone || readers_.microphoneAccess() != DeviceAccess::denied);

    // Keystrokes.
    keysPopup_->setCurrentIndex(int(s.keystrokes));
    const bool keysOff = s.keystrokes == KeystrokeMode::off;
    if (keysHint_) {
        const bool all = s.keystrokes == KeystrokeMode::all;
        keysHint_->setText(all ? kAllKeysHint : kKeysHint);
        keysHint_->setRole(all ? SettingsTextRole::Label : SettingsTextRole::Secondary);
    }
    // With keystrokes off the row stays hidden and the desktop is not asked.
    SettingsKit::setRow(keysAccessRow_, keysOff || readers_.keystrokeAccess());
    keysPlacePopup_->setCurrentIndex(int(s.keystrokePlace));
    keysSizePopup_->setCurrentIndex(int(s.keystrokeSize));
    for (QWidget* r : keysLookRows_) SettingsKit::setRow(r, keysOff);

    // Cameras: a stored one that is gone stays visible as its own item.
    const std::vector<CaptureDevice> cameras = readers_.cameras();
    cameraIDs_ = {std::nullopt};
    for (const CaptureDevice& c : cameras) cameraIDs_.emplace_back(c.id);
    QStringList cameraItems = QStringList{QStringLiteral("Off")} + distinctTitles(cameras);
    // The id is appended along with its item, so the missing camera can be selected and picking it
    // again stores the same id. With one other camera connected, the list is "Off", that camera,
    // then the missing one at index 2.
    if (s.camera && indexOf(cameraIDs_, s.camera) < 0) {
        cameraIDs_.emplace_back(s.camera);
        cameraItems << QStringLiteral("Camera not connected");
    }
    refill(cameraPopup_, cameraItems);
    cameraPopup_->setCurrentIndex(std::max(0, indexOf(cameraIDs_, s.camera)));
    SettingsKit::setRow(cameraAccessRow_, !s.camera || readers_.cameraAccess() != DeviceAccess::denied);
    cameraSizePopup_->setCurrentIndex(int(s.cameraSize));
    cameraShapePopup_->setCurrentIndex(int(s.cameraShape));
    for (QWidget* r : cameraLookRows_) SettingsKit::setRow(r, !s.camera);

    // Do Not Disturb and its helper.
    quietBox_->setChecked(s.doNotDisturb);
    const bool duplicated = quietPresence_ && quietPresence_->kind == QuietPresence::Kind::duplicated;
    // Until the first answer arrives the state is unknown, and the setup row stays hidden rather
    // than claiming that something is missing.
    const bool show = s.doNotDisturb && quietPresence_ && quietPresence_->kind != QuietPresence::Kind::ready;
    if (show && quietSetupRow_.hint) quietSetupRow_.hint->setText(duplicated ? kQuietDuplicated : kQuietMissing);
    if (show && quietSetupButton_)
        quietSetupButton_->setText(duplicated ? QStringLiteral("Open Shortcuts") : QStringLiteral("Add Shortcut"));
    SettingsKit::setRow(quietSetupRow_.view, !show);

    // Look again while the hold is wanted.
    if (s.doNotDisturb && quietAvailable_) readQuietPresenceLater();
}

void RecordingTab::refit() {
    // The index is looked up by title, so the tabs may change places, but this text has to match
    // the entry in tabTitles().
    window_.refitTab(int(SettingsWindow::tabTitles().indexOf(QStringLiteral("Recording"))));
}

// The settings are read anew for each change, so values written elsewhere in the meantime are not
// overwritten with old ones. `change` runs once, before this returns, which is why callers may
// capture locals by reference. The refit comes after the reload because the reload decides which
// rows are shown, and so how tall the page is.
void RecordingTab::save(const std::function<void(RecordingSettings&)>& change) {
    Defaults& d = Defaults::standard();
    RecordingSettings s(d);
    change(s);
    s.save(d);
    refresh();
    refit();
}

// ---- actions

void RecordingTab::rateChanged(int index) {
    const auto& rates = RecordingSettings::frameRates;
    // An index outside the list, such as -1, falls back to the first rate.
    const int fps = index >= 0 && size_t(index) < rates.size() ? rates[size_t(index)] : rates[0];
    save([fps](RecordingSettings& s) { s.framesPerSecond = fps; });
}

// The switch is recognised by its pointer, so a new switch needs a branch here as well as a
// connection in build(). An unknown sender changes no setting.
void RecordingTab::switchChanged(SettingsSwitch* sender, bool on) {
    save([&](RecordingSettings& s) {
        if (sender == pointerBox_) s.showsPointer = on;
        else if (sender == clicksBox_) s.showsClicks = on;
        else if (sender == audioBox_) s.computerAudio = on;
        else if (sender == quietBox_) s.doNotDisturb = on;
    });
}

void RecordingTab::microphoneChanged(int index) {
    // The id is copied out before save(), whose reload rebuilds microphoneIDs_; after that the
    // same index could mean another device.
    const std::optional<QString> id = idAt(microphoneIDs_, index);
    save([&id](RecordingSettings& s) { s.microphone = id; });
    // Asked after saving, so the choice is stored whatever the answer turns out to be.
    askIfUnasked(id, readers_.microphoneAccess, readers_.requestMicrophoneAccess);
}

void RecordingTab::askIfUnasked(const std::optional<QString>& id, const std::function<DeviceAccess()>& access,
                                const std::function<void(std::function<void()>)>& request) {
    // A refusal is not asked again: the access row tells the user instead.
    if (!id || access() != DeviceAccess::notDetermined) return;
    // The answer may come after the tab has been deleted; the guarded pointer is null then and the
    // reload is skipped.
    QPointer<RecordingTab> self(this);
    request([self] {
        if (self) self->refresh();
    });
}

void RecordingTab::keysChanged(int index) {
    // Index 1 becomes "Shortcuts" and 2 "All keys"; anything out of range counts as off, so no
    // keystrokes are shown by mistake.
    const KeystrokeMode mode = index >= 0 && index <= 2 ? KeystrokeMode(index) : KeystrokeMode::off;
    // The mode is saved even when access is lacking; the reload in save() then brings up the
    // access row.
    if (mode != KeystrokeMode::off && !readers_.keystrokeAccess()) readers_.askKeystrokeAccess();
    save([mode](RecordingSettings& s) { s.keystrokes = mode; });
}

void RecordingTab::keysLookChanged(QComboBox* sender, int index) {
    // A negative index counts as the first item, while one past the end fails the bounds below and
    // leaves the setting as it was.
    const int i = std::max(0, index);
    save([&](RecordingSettings& s) {
        if (sender == keysPlacePopup_ && i < 2) s.keystrokePlace = KeystrokePlace(i);
        else if (sender == keysSizePopup_ && i < 3) s.keystrokeSize = KeystrokeSize(i);
    });
}

void RecordingTab::cameraChanged(int index) {
    // Taken before save() for the same reason as the microphone's id. The item "Camera not
    // connected" yields the stored id, so choosing it changes nothing.
    const std::optional<QString> id = idAt(cameraIDs_, index);
    save([&id](RecordingSettings& s) { s.camera = id; });
    askIfUnasked(id, readers_.cameraAccess, readers_.requestCameraAccess);
}

void RecordingTab::cameraLookChanged(QComboBox* sender, int index) {
    const int i = std::max(0, index);
    save([&](RecordingSettings& s) {
        if (sender == cameraSizePopup_ && i < 3) s.cameraSize = CameraBubbleSize(i);
        else if (sender == cameraShapePopup_ && i < 2) s.cameraShape = CameraBubbleShape(i);
    });
}

void RecordingTab::quietSetup() {
    // This is the test refresh() uses for the button's text, so the action matches the label; the
    // two have to change together.
    if (quietPresence_ && quietPresence_->kind == QuietPresence::Kind::duplicated) readers_.openShortcuts();
    else readers_.addQuietShortcut();
}

void RecordingTab::openPrivacy(PrivacyPane pane) {
    readers_.openPrivacy(pane);
}

// ---- the Do Not Disturb helper

void RecordingTab::readQuietPresenceLater() {
    // A call during a running read is dropped, not queued. A plain flag is enough because
    // everything here runs on the GUI thread.
    if (quietReadRunning_) return;
    // Set before the call because a QCoro task starts running at once and may finish before it
    // returns. Set afterwards, the flag would then stay true and block all later reads.
    quietReadRunning_ = true;
    readQuietPresenceTask();
}

QCoro::Task<> RecordingTab::readQuietPresenceTask() {
    const AwaitGuard alive(this);
    QCoro::Task<QuietPresence> reading = readers_.readQuietPresence();
    const QuietPresence answer = co_await reading;
    // The tab can be destroyed during the wait, so no member may be touched before this check.
    if (!alive) co_return;
    // Cleared before the reload below, since refresh() may start the next read and would be turned
    // away otherwise. It also has to come before the early return, or an unchanged answer would
    // block later reads.
    quietReadRunning_ = false;
    // With nothing stored yet the comparison is unequal, so the first answer always goes on to the
    // reload.
    if (quietPresence_ == answer) co_return;
    quietPresence_ = answer;
    refresh();
    refit();
}

} // namespace tw
