#pragma once
// The History window: everything grabbed, newest first, with a search
// field, a kind filter and actions on the selected row (copy its picture or
// file, copy its text, show it in the file manager, and, for a row whose
// file is gone, remove it). One controller is made at launch for the store
// and kept by the application; the window is built on first use and kept.
// Listings and searches run off the GUI thread (a newer query drops an older
// result), thumbnails load off it, and a store change reloads the list while
// the window is visible. GUI thread.
#include "history/window/history_words.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QListView;
class QPushButton;
class QTimer;
class QWidget;

namespace tw {

class Defaults;
class HistoryEmptyView;
class HistoryListModel;
class HistorySearchRunner;
class HistorySegments;
class HistoryStatusLabel;
class HistoryStore;
class HistoryThumbnails;
struct HistoryQueryResult;

// What the application hands down; every part may be left empty.
struct HistoryWindowEnv {
    // The display text of the shortcut in force for an action, empty when it has none.
    std::function<QString(HistoryHintAction)> shortcutText;
    // After a file went onto the clipboard: the tray's checkmark.
    std::function<void()> noteCopied;
    // Opens a picture row in the editor. Empty while the program has no
    // editor: the window then offers no Edit.
    std::function<void(const CaptureRecord&)> openInEditor;
    // Where the window keeps its size (the standard settings when none).
    Defaults* defaults = nullptr;
};

class HistoryWindow : public QObject {
    Q_OBJECT
public:
    using Env = HistoryWindowEnv;
    using FileAction = std::function<void(const QString& path)>;

    static constexpr const char* kTitle = "Tarnwick History";
    static constexpr const char* kFrameKey = "NSWindow Frame TarnwickHistory";
    static constexpr int kLimit = 200;

    explicit HistoryWindow(std::weak_ptr<HistoryStore> store, Env env = {}, QObject* parent = nullptr);
    ~HistoryWindow() override;

    // Builds the window when needed, brings it to the front, refreshes it and
    // puts the keyboard in the search field.
    void showAndFocus();
    // Refreshes while the window is visible, keeping the selected row.
    void reloadIfOpen();
    // Creates the window and its views; with autosave the window keeps its
    // size under kFrameKey.
    void build(bool autosave);
    // Reloads the rows for the current query and filter (off the GUI thread;
    // `refreshed` says when they are shown).
    void refresh();
    // The window (built without keeping its size when it does not exist
    // yet) showing the rows for `query`, drawn off screen at scale 2 onto
    // its ground. Nothing without a window.
    std::optional<QByteArray> renderForPreview(const QString& query);

    std::optional<CaptureRecord> selected() const;
    // Whether the file of the selected row is gone.
    bool selectedMissing() const;
    void updateActionButtons();
    // Moves the selection by `delta` rows, kept within the list; false without rows.
    bool moveSelection(int delta);

    // The actions on the selected row.
    void copyImageAction();
    void copyTextAction();
    void revealAction();
    void removeAction();
    void openInEditorAction();

    // Puts a file on the clipboard / shows it in the file manager; replaceable.
    void setWriteFile(FileAction action) { writeFile_ = std::move(action); }
    void setReveal(FileAction action) { reveal_ = std::move(action); }

    // What a user sees.
    QWidget* window() const { return window_; }
    QLineEdit* searchField() const { return search_; }
    QListView* table() const { return table_; }
    HistorySegments* kindControl() const { return kinds_; }
    HistoryEmptyView* emptyView() const { return emptyView_; }
    QPushButton* copyMainButton() const { return copyMain_; }
    QPushButton* copyTextButton() const { return copyText_; }
    QPushButton* revealButton() const { return revealButton_; }
    QPushButton* removeButton() const { return remove_; }
    QString statusText() const;
    HistoryKindFilter filter() const { return filter_; }
    std::optional<QString> emptyTitle() const { return emptyTitle_; }
    std::optional<QString> emptyDetailShown() const { return emptyDetailShown_; }
    std::vector<CaptureRecord> rows() const;
    HistoryThumbnails& thumbnails() const { return *thumbs_; }

    // The frame the window keeps, as "x y width height".
    static QString frameString(const QRect& frame);
    static std::optional<QRect> frameFromString(const QString& text);

Q_SIGNALS:
    // The rows of the latest query are shown (with the empty state, status
    // and buttons to match).
    void refreshed();

private:
    void submit();
    void apply(const HistoryQueryResult& result);
    void kindChanged(int index);
    void setStatus(const QString& text);
    void fail(const QString& status);
    void select(int row);
    void saveFrame();
    void showContextMenu(const QPoint& at);
    QString query() const;
    Defaults& defaults() const;
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::weak_ptr<HistoryStore> store_;
    Env env_;
    FileAction writeFile_;
    FileAction reveal_;

    QPointer<QWidget> window_;
    QLineEdit* search_ = nullptr;
    HistorySegments* kinds_ = nullptr;
    QListView* table_ = nullptr;
    HistoryEmptyView* emptyView_ = nullptr;
    HistoryStatusLabel* status_ = nullptr;
    QWidget* actionRow_ = nullptr;
    QPushButton* copyMain_ = nullptr;
    QPushButton* copyText_ = nullptr;
    QPushButton* revealButton_ = nullptr;
    QPushButton* remove_ = nullptr;
    QTimer* frameSaver_ = nullptr;
    bool autosave_ = false;

    HistoryKindFilter filter_ = HistoryKindFilter::all;
    std::optional<QString> emptyTitle_;
    std::optional<QString> emptyDetailShown_;
    HistoryListModel* model_;
    HistoryThumbnails* thumbs_;
    HistorySearchRunner* runner_;
    // A query or filter changed since rows were last shown: the first row is
    // selected then, else the selected record keeps its place.
    bool selectFirst_ = true;
    int lastSelected_ = -1;
};

} // namespace tw
