#pragma once
// The Copy Text result panel: a small floating panel next to the grabbed
// area, opened by a click on the result banner, that shows the copied text
// in full (and the codes found with it) and offers Pin Image, Pin Text, Edit
// and Copy JSON. The popover owns at most one panel and what closes it: a
// button press in another application, and Escape pressed anywhere in this
// program (swallowed; every other key goes where it was going). The panel
// pins by itself; Edit and Copy JSON are the caller's.
//
// Rectangles are in the y-up global space. GUI thread only.
#include "platform/input.h"
#include "platform/panels.h"
#include "system/geometry.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QTextEdit;
class QTimer;

namespace tw {

class PinManager;

class ResultPanel : public FloatingPanel {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kTextWidth = 362;    // the text is measured in this width
    static constexpr int kScrollWidth = 372;  // and shown in this one (room for a scroller)
    static constexpr int kMaxTextHeight = 220;
    static constexpr int kChrome = 88;  // header, button row and margins
    static constexpr double kCornerRadius = 14;

    ResultPanel();

    // Set before setText(): it builds only the buttons whose callbacks are set.
    std::function<void()> onClose;
    std::function<void()> onPinImage;
    std::function<void()> onPinText;
    std::function<void()> onEdit;
    std::function<void()> onCopyJSON;
    void setCanPinImage(bool can) { canPinImage_ = can; }
    bool canPinImage() const { return canPinImage_; }

    // Replaces the content with the header, the text and the buttons, and
    // resizes the panel to 400 x (text area + 88).
    void setText(const QString& text);
    // The buttons of the present content, left to right.
    const QStringList& actionTitles() const { return actionTitles_; }
    QList<QAbstractButton*> actionButtons() const;
    QAbstractButton* closeButton() const;
    QTextEdit* textView() const;

    // The height of the text area for a text: its wrapped height plus 4, at
    // least one line, at most 220.
    static int textAreaHeight(const QString& text);
    static bool needsScroller(const QString& text);
    static QFont bodyFont();

    void doPinImage();
    void doPinText();
    void doEdit();
    void doCopyJSON();
    void doClose();

    // Takes the keys once the panel is on screen: a window can be given the
    // keyboard only once the X server shows it, and a request made before is
    // lost. Asked again for a moment while another window keeps them.
    void takeKeysWhenShown();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    bool canPinImage_ = true;
    QTimer* keysTimer_ = nullptr;
    int keysTries_ = 0;
    QStringList actionTitles_;
    QPointer<QAbstractButton> closeButton_;
    QPointer<QTextEdit> textView_;
};

// What one result shows; the caller's Edit and Copy JSON may be empty.
struct ResultRequest {
    QString ocrText;   // as copied
    QImage image;      // the grabbed picture; null when there is none
    Rect near;         // the grabbed area
    QStringList codes; // decoded QR and bar codes
    QString json;      // the recognition as JSON (the Copy JSON callback keeps its own copy)
    double scale = 1;  // pixels per point of the grabbed area
    std::function<void()> onEdit;
    std::function<void()> onCopyJSON;
};

// One screen as the placement reads it.
struct ResultScreen {
    Rect frame;
    Rect visibleFrame;
};

// What the popover works with; the system's by default.
struct ResultEnv {
    PinManager* pins = nullptr;  // the shared pin manager when none
    std::function<std::vector<ResultScreen>()> screens;  // the main screen first
    std::function<std::unique_ptr<InputWatch>(std::function<void()> onPress)> monitorPresses;
};

class ResultPopover : public QObject {
    Q_OBJECT
public:
    static constexpr double kGap = 8;

    static ResultPopover& shared();
    explicit ResultPopover(ResultEnv env = {}, QObject* parent = nullptr);
    ~ResultPopover() override;

    // Shows a new panel for a result, replacing any open one.
    void show(const ResultRequest& request);
    // Closes the panel and ends its monitors; harmless when nothing is open.
    void close();

    ResultPanel* panel() const { return panel_; }
    // The monitors in force: the press monitor and the key monitor.
    int monitorCount() const;

    // The text with "\nQR: <code>" for each code.
    static QString displayText(const QString& text, const QStringList& codes);
    // Where a panel of that size goes for an area: 8 points below it, or
    // above it when there is no room below, inside the visible frame of the
    // screen holding the area's lower-left corner.
    static Point origin(Size panel, const Rect& near, const std::vector<ResultScreen>& screens);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ResultEnv env_;
    QPointer<PinManager> pins_;
    QPointer<ResultPanel> panel_;
    std::unique_ptr<InputWatch> pressWatch_;
    bool keyMonitor_ = false;
};

} // namespace tw
