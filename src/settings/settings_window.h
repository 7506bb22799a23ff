#pragma once
// The settings window: one window of seven toolbar tabs (General, Shortcuts,
// Saving, Stamp, Text, Recording, Upload) that takes the size of the page
// of the selected tab. The controller is made once by the application and
// kept for the process's life; it builds the window on first use, with all
// pages at once. Every control writes its setting the moment it changes;
// refresh() only reads, and runs whenever the window is shown, after an
// action that changes what other rows show, and when another process
// changes the settings file while the window is open.
//
// What the window needs from the layers above it (the application's alerts,
// the takeover) and from the desktop (access, the login item) comes in
// through SettingsEnv; an empty entry takes the default named beside it.
// GUI thread only.
#include "core/distribution.h"
#include "platform/appearance.h"
#include "platform/plist.h"
#include "platform/result.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <tl/expected.hpp>

class QComboBox;
class QPushButton;
class QScreen;
class QTimer;
class QWidget;

namespace tw {

struct CapturedShot;
class ColorWell;
class Defaults;
class HistoryStore;
class HttpSession;
class S3SecretStore;
class SettingsFileWatch;
class SettingsLabel;
class SettingsSwitch;
class SettingsTabController;

// The after-grab card shown as a sample while the user picks where cards
// appear; it places itself by the stored placement.
class SettingsSampleCard {
public:
    virtual ~SettingsSampleCard() = default;
    virtual void show(const CapturedShot& shot) = 0;
    virtual void dismiss() = 0;
};

struct SettingsEnv {
    // Screen-capture access: whether the desktop asks the user for it at all
    // (default: no, an X session grants every client the screen, so the
    // Screen Recording row stays hidden), the answer (default:
    // access::screenCaptureGranted) and the place to grant it (default: none).
    std::function<bool()> accessAsksUser;
    std::function<bool()> screenCaptureGranted;
    std::function<void()> openAccessSettings;
    // The login item (default: platform/login_item for the running program).
    std::function<bool()> loginAvailable;
    std::function<bool()> loginIsOn;
    std::function<Result<void>(bool on)> setLogin;
    // A warning alert (default: logged only; the application passes its own).
    std::function<void(const QString& title, const QString& text)> alert;
    // The takeover of Pikora's keys (default: Pikora not installed, so its
    // row stays hidden): Pikora's preferences as read (none when unreadable),
    // the current shortcuts of the shared actions in display form, the
    // takeover button's action.
    std::function<bool()> pikoraInstalled;
    std::function<std::optional<PlistDict>()> readPikora;
    std::function<QStringList()> pikoraSharedKeys;
    std::function<void()> pikoraAction;
    // The placement sample (default: the after-grab card's drawn sample
    // grab, shown by a card of its own marked as a preview).
    std::function<std::optional<CapturedShot>(QScreen*)> sampleShot;
    std::function<std::unique_ptr<SettingsSampleCard>()> makeSampleCard;
    // Which build runs (the takeover row and the askAtLaunch rule).
    std::optional<Distribution> distribution;
};

class SettingsWindow : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 560;
    static constexpr int kMinHeight = 240;
    static constexpr int kMaxHeight = 720;
    static constexpr int kPlacementPreviewMs = 1600;

    static const QStringList& tabTitles();
    static const QStringList& tabSymbols();

    SettingsWindow(Defaults& uploadDefaults, std::shared_ptr<S3SecretStore> uploadSecretStore,
                   HttpSession& uploadSession, SettingsEnv env = {}, QObject* parent = nullptr);
    ~SettingsWindow() override;

    // Builds on first use, refreshes, selects the tab when one is given,
    // brings the window to the front and gives it the focus.
    void showAndFocus(std::optional<int> tab);
    void build();
    void refresh();
    void fitWindow(int tab);
    // The content size of a tab's page (560 x 720 beyond the last tab);
    // builds the window when it does not exist.
    QSize tabSize(int tab);
    static QSize tabContentSize(QWidget* page);
    // ceil(natural) + 8, held between 240 and 720.
    static int tabContentHeight(double natural);
    void refitGeneralTab();
    // The window callbacks: it became the active window; it is closing.
    void windowDidBecomeKey();
    void windowWillClose();

    // The shell.
    QWidget* window() const { return window_; }
    SettingsTabController* tabs() const { return tabs_; }
    const QList<QWidget*>& pages() const { return pages_; }
    std::shared_ptr<HistoryStore> historyStore() const { return historyStore_; }
    void setHistoryStore(std::shared_ptr<HistoryStore> store) { historyStore_ = std::move(store); }
    // The renderers show a chosen Screen Recording state instead of the real one.
    std::optional<bool> previewGrantOverride() const { return previewGrantOverride_; }
    void setPreviewGrantOverride(std::optional<bool> granted) { previewGrantOverride_ = granted; }
    Defaults& uploadDefaults() const { return uploadDefaults_; }
    const std::shared_ptr<S3SecretStore>& uploadSecretStore() const { return uploadSecretStore_; }
    HttpSession& uploadSession() const { return uploadSession_; }

    // ---- General
    QWidget* buildGeneral();
    // The Screen Recording state: a coloured dot and "On" or "Off" (rich text).
    static QString grantStatus(bool granted, Look look);
    static QString grantHint(bool granted, bool askAtLaunch);
    // True in the direct build while the takeover has not run (state absent,
    // "pending" or unknown).
    bool askAtLaunchDefault() const;

    struct TakeoverInputs {
        bool installed = false;
        QString state; // "pikoraTakeover.state" as stored (absent: empty)
        bool granted = false;
        bool pikoraEmpty = false; // Pikora's preferences read back empty
        bool sealed = false;      // "pikoraTakeover.sealed"
        QStringList keys;         // K: the shared actions' shortcuts in display form
    };
    struct TakeoverRow {
        bool shown = false;
        QString label;
        QString button;
        bool enabled = false;
    };
    static TakeoverRow takeoverRow(const TakeoverInputs& in);

    void openGrant();
    void toggleLogin(bool on);
    void pikoraAction();
    void toggleThumbnail(bool on);
    void thumbnailSecondsChanged(int index);
    void thumbnailPlacementChanged(int index);
    void showPlacementPreview();
    void quickEditPlacementChanged(int index);
    void toggleSwipe(bool on);
    void toggleDesktopIcons(bool on);
    void windowLookChanged(int index);
    void windowGroundChanged(const QColor& color);

    // The General controls (empty until built).
    SettingsSwitch* loginBox() const { return loginBox_; }
    SettingsLabel* pikoraLabel() const { return pikoraLabel_; }
    QPushButton* pikoraButton() const { return pikoraButton_; }
    QWidget* pikoraRow() const { return pikoraRow_; }
    QPushButton* grantButton() const { return grantButton_; }
    SettingsLabel* grantState() const { return grantState_; }
    SettingsLabel* grantHintField() const { return grantHintField_; }
    QWidget* grantRow() const { return grantRow_; }
    SettingsSwitch* thumbnailBox() const { return thumbnailBox_; }
    SettingsSwitch* desktopIconsBox() const { return desktopIconsBox_; }
    QComboBox* thumbnailSecondsPopup() const { return thumbnailSecondsPopup_; }
    QComboBox* thumbnailPlacementPopup() const { return thumbnailPlacementPopup_; }
    QComboBox* quickEditPopup() const { return quickEditPopup_; }
    SettingsSwitch* swipeBox() const { return swipeBox_; }
    QComboBox* windowLookPopup() const { return windowLookPopup_; }
    ColorWell* windowGroundWell() const { return windowGroundWell_; }
    QWidget* windowGroundRow() const { return windowGroundRow_; }
    const QList<SettingsLabel*>& thumbnailRowTitles() const { return thumbnailRowTitles_; }
    SettingsSampleCard* placementPreview() const { return placementPreview_.get(); }
    QTimer* placementPreviewClose() const { return placementPreviewClose_; }

private:
    static std::unique_ptr<SettingsSampleCard> makeCardSample();
    void refreshGeneral();
    bool granted() const;
    void scheduleRefresh();
    void fillEnvDefaults();

    Defaults& uploadDefaults_;
    std::shared_ptr<S3SecretStore> uploadSecretStore_;
    HttpSession& uploadSession_;
    SettingsEnv env_;
    Distribution distribution_;
    std::optional<bool> previewGrantOverride_;
    std::shared_ptr<HistoryStore> historyStore_;

    // Shell.
    QPointer<QWidget> window_;
    SettingsTabController* tabs_ = nullptr;
    QList<QWidget*> pages_;
    std::unique_ptr<SettingsFileWatch> fileWatch_;
    QTimer* refreshSoon_ = nullptr;

    // General.
    SettingsSwitch* loginBox_ = nullptr;
    SettingsLabel* pikoraLabel_ = nullptr;
    QPushButton* pikoraButton_ = nullptr;
    QWidget* pikoraRow_ = nullptr;
    QPushButton* grantButton_ = nullptr;
    SettingsLabel* grantState_ = nullptr;
    SettingsLabel* grantHintField_ = nullptr;
    QWidget* grantRow_ = nullptr;
    SettingsSwitch* thumbnailBox_ = nullptr;
    SettingsSwitch* desktopIconsBox_ = nullptr;
    QComboBox* thumbnailSecondsPopup_ = nullptr;
    QComboBox* thumbnailPlacementPopup_ = nullptr;
    QComboBox* quickEditPopup_ = nullptr;
    SettingsSwitch* swipeBox_ = nullptr;
    std::unique_ptr<SettingsSampleCard> placementPreview_;
    QTimer* placementPreviewClose_ = nullptr;
    QComboBox* windowLookPopup_ = nullptr;
    ColorWell* windowGroundWell_ = nullptr;
    QWidget* windowGroundRow_ = nullptr;
    QList<SettingsLabel*> thumbnailRowTitles_;
};

} // namespace tw
