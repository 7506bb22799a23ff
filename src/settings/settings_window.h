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
#include "settings/settings_preview.h"
#include "settings/settings_recording.h"
#include "system/plist.h"
#include "system/result.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tl/expected.hpp>

class QComboBox;
class QDateTime;
class QLineEdit;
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
class SettingsHotkeys;
class SettingsLabel;
class SettingsSwitch;
class SettingsTabController;
class ShortcutRecorder;
class UploadTab;
struct PrefsImportPlan;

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
    // Pikora's whole preference domain, for the one-time import of its
    // window-grab look (default: none, and no import).
    std::function<std::optional<PlistDict>()> pikoraDomain;
    // The folder under which other programs keep their preference files
    // (their "Library/..." paths), for the settings import; empty: the
    // home folder.
    QString otherAppsRoot;
    // The placement sample (default: the after-grab card's drawn sample
    // grab, shown by a card of its own marked as a preview).
    std::function<std::optional<CapturedShot>(QScreen*)> sampleShot;
    std::function<std::unique_ptr<SettingsSampleCard>()> makeSampleCard;
    // Which build runs (the takeover row and the askAtLaunch rule).
    std::optional<Distribution> distribution;
    // The program's global hot keys (default: none, and no Shortcuts tab).
    std::shared_ptr<SettingsHotkeys> hotkeys;
    // The refusal sound of the shortcut recorder (default: the system beep).
    std::function<void()> beep;
    // What the Recording tab reads of the desktop (devices, access, the Do
    // Not Disturb hold); each empty entry takes its default.
    RecordingReaders recording;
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
    // A tab's page (refreshed, selected, fitted) drawn off screen at scale
    // 2 onto its ground; nothing without a window.
    std::optional<QByteArray> renderTabForPreview(int tab);
    // Where that tab's rows, cards and labels lie in a picture `pixelWidth`
    // pixels wide of it (settings_preview.cpp).
    std::optional<PreviewAnchors> previewAnchors(int tab, int pixelWidth);
    // The whole window (tab bar included) with a tab selected, drawn off
    // screen at `scale` onto its ground; `present` may put it on screen first
    // (the store artwork's activation). Nothing without a window.
    std::optional<QByteArray> renderWindowForPreview(int tab, double scale,
                                                     const std::function<void(QWidget*)>& present = {});
    // Measures a tab's page again after rows appeared or disappeared, and
    // resizes the window when that tab shows.
    void refitTab(int tab);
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

    // ---- Shortcuts (no page without the program's hot keys)
    QWidget* buildShortcuts();
    // Registers the keys anew after a change and reloads the window.
    void shortcutsChanged();
    void restoreShortcuts();
    ShortcutRecorder* recorder(uint32_t action) const;
    SettingsLabel* shortcutNote(uint32_t action) const;
    QWidget* shortcutRow(uint32_t action) const;
    QPushButton* restoreShortcutsButton() const { return restoreShortcutsButton_; }

    // ---- Import of another program's settings (the Shortcuts tab's last row)
    struct ImportAlertContent {
        QString message;
        QString informative;
        QString text;          // the review shown in the alert's text view
        QStringList buttons;   // first button first
        QList<int> planIndex;  // per button: the plan it imports, -1 for none
    };
    // What the alert shows for the programs found (plans with found true).
    static ImportAlertContent importAlertContent(const QList<PrefsImportPlan>& found);
    void importFromOtherApps();
    void undoImport();
    void refreshImportRow();
    SettingsLabel* importNote() const { return importNote_; }
    QPushButton* importUndoButton() const { return importUndoButton_; }
    QPushButton* importButton() const { return importButton_; }
    // The import alert while it is up.
    QWidget* importAlert() const { return importAlert_; }

    // ---- Saving
    QWidget* buildSaving();
    // The folder chooser, as a sheet on the window.
    void chooseFolder();
    void formatChanged(int index);
    void toggleSaveEvery(bool on);
    void presetChanged(int index);
    // A typed change of the file-name pattern.
    void patternEdited(const QString& text);
    void updatePreview();
    // The name a grab taken at `now` would be saved under with this pattern
    // and the stored format ("Now: " is not part of it).
    static QString previewName(const QString& pattern, const QDateTime& now);
    // The position of the first file-name preset with exactly this pattern,
    // else that of "Custom".
    static int presetIndex(const QString& pattern);
    void historyKeepChanged(int index);
    // Asks, then empties History (off the GUI thread).
    void clearHistory();
    static const QStringList& historyKeepTitles();

    SettingsLabel* folderLabel() const { return folderLabel_; }
    QPushButton* chooseFolderButton() const { return chooseFolderButton_; }
    QComboBox* formatPopup() const { return formatPopup_; }
    SettingsSwitch* saveEveryBox() const { return saveEveryBox_; }
    QComboBox* presetPopup() const { return presetPopup_; }
    QLineEdit* patternField() const { return patternField_; }
    SettingsLabel* previewLabel() const { return previewLabel_; }
    QComboBox* historyKeepPopup() const { return historyKeepPopup_; }
    QPushButton* clearHistoryButton() const { return clearHistoryButton_; }

    // ---- Stamp
    QWidget* buildStamp();
    void toggleStamp(bool on);
    void stampPresetChanged(int index);
    void stampPositionChanged(int index);
    void stampStyleChanged(int index);
    void stampSizeChanged(int index);
    void stampInkChanged(int index);
    void stampPaddingChanged(int index);
    // A typed change of the stamp template.
    void stampPatternEdited(const QString& text);
    void updateStampPreview();
    // The first stamp preset with exactly this pattern, else 10 ("Custom").
    static int stampPresetIndex(const QString& pattern);
    // "Now: " and the stamp a grab taken at `now` would get; a blank
    // template shows `whenBlank`, the template the stamp then follows.
    static QString stampPreview(const QString& pattern, const QDateTime& now,
                                const QString& whenBlank = QStringLiteral("{stamp}-{ss}"));

    SettingsSwitch* stampBox() const { return stampBox_; }
    QComboBox* stampPresetPopup() const { return stampPresetPopup_; }
    QLineEdit* stampPatternField() const { return stampPatternField_; }
    SettingsLabel* stampPreviewLabel() const { return stampPreviewLabel_; }
    SettingsLabel* stampTokensNote() const { return stampTokensNote_; }
    QComboBox* stampPositionPopup() const { return stampPositionPopup_; }
    QComboBox* stampStylePopup() const { return stampStylePopup_; }
    QComboBox* stampSizePopup() const { return stampSizePopup_; }
    QComboBox* stampInkPopup() const { return stampInkPopup_; }
    QComboBox* stampPaddingPopup() const { return stampPaddingPopup_; }
    const QList<SettingsLabel*>& stampRowTitles() const { return stampRowTitles_; }

    // ---- Text
    struct LanguageChoice {
        QString title;
        QStringList codes;
    };
    static const QList<LanguageChoice>& languageChoices();
    QWidget* buildText();
    void languagesChanged(int index);
    void toggleCutBreaks(bool on);
    void toggleCorrection(bool on);
    void toggleIndex(bool on);

    QComboBox* languagesPopup() const { return languagesPopup_; }
    SettingsSwitch* cutBreaksBox() const { return cutBreaksBox_; }
    SettingsSwitch* correctionBox() const { return correctionBox_; }
    SettingsSwitch* indexBox() const { return indexBox_; }

    // ---- Recording and Upload (each tab is a controller of its own)
    QWidget* buildRecording();
    void refreshRecording();
    QWidget* buildUpload();
    void refreshUpload();
    RecordingTab* recordingTab() const { return recording_.get(); }
    UploadTab* uploadTab() const { return upload_.get(); }

private:
    static std::unique_ptr<SettingsSampleCard> makeCardSample();
    void refreshGeneral();
    void refreshShortcuts();
    void refreshSaving();
    void refreshStamp();
    void refreshText();
    bool granted() const;
    void scheduleRefresh();
    void fillEnvDefaults();
    QWidget* buildImportRow();
    void applyImport(const PrefsImportPlan& plan);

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

    // Shortcuts, by action.
    std::map<uint32_t, ShortcutRecorder*> recorders_;
    std::map<uint32_t, SettingsLabel*> shortcutNotes_;
    std::map<uint32_t, QWidget*> shortcutRows_;
    QPushButton* restoreShortcutsButton_ = nullptr;
    SettingsLabel* importNote_ = nullptr;
    QPushButton* importUndoButton_ = nullptr;
    QPushButton* importButton_ = nullptr;
    QPointer<QWidget> importAlert_;

    // Saving.
    SettingsLabel* folderLabel_ = nullptr;
    QPushButton* chooseFolderButton_ = nullptr;
    QComboBox* formatPopup_ = nullptr;
    SettingsSwitch* saveEveryBox_ = nullptr;
    QComboBox* presetPopup_ = nullptr;
    QLineEdit* patternField_ = nullptr;
    SettingsLabel* previewLabel_ = nullptr;
    QComboBox* historyKeepPopup_ = nullptr;
    QPushButton* clearHistoryButton_ = nullptr;

    // Stamp.
    SettingsSwitch* stampBox_ = nullptr;
    QComboBox* stampPresetPopup_ = nullptr;
    QLineEdit* stampPatternField_ = nullptr;
    SettingsLabel* stampPreviewLabel_ = nullptr;
    SettingsLabel* stampTokensNote_ = nullptr;
    QComboBox* stampPositionPopup_ = nullptr;
    QComboBox* stampStylePopup_ = nullptr;
    QComboBox* stampSizePopup_ = nullptr;
    QComboBox* stampInkPopup_ = nullptr;
    QComboBox* stampPaddingPopup_ = nullptr;
    QList<SettingsLabel*> stampRowTitles_;

    // Text.
    QComboBox* languagesPopup_ = nullptr;
    SettingsSwitch* cutBreaksBox_ = nullptr;
    SettingsSwitch* correctionBox_ = nullptr;
    SettingsSwitch* indexBox_ = nullptr;

    // Recording and Upload.
    std::unique_ptr<RecordingTab> recording_;
    std::unique_ptr<UploadTab> upload_;
};

} // namespace tw
