#pragma once
// Colour wells of the editor's chrome and the colour-wheel mark.
// `EditorColorWell` shows a colour and, when clicked, opens the colour panel; each
// change there is reported with whether it is finished (a drag in the panel
// sends unfinished picks, its release and the panel's OK a finished one).
// `AnyColorMark` draws a thin hue ring with the held colour in its hole and
// lets every click through to what lies beneath. GUI thread only.
#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QColorDialog;

namespace tw {

class EditorColorWell : public QAbstractButton {
    Q_OBJECT
public:
    using Handler = std::function<void(const QColor& colour, bool finished)>;
    explicit EditorColorWell(QWidget* parent = nullptr);
    ~EditorColorWell() override;

    QColor color() const { return color_; }
    // Shown, and given to an open panel, without reporting.
    void setColor(const QColor& colour);
    // An invisible well still takes clicks (a mark drawn over it shows it).
    void setInvisible(bool on);
    bool isInvisible() const { return invisible_; }
    void setHandler(Handler handler) { handler_ = std::move(handler); }
    // The open colour panel, if any (checks drive it).
    QColorDialog* panel() const;
    // A colour arriving from the panel, as the panel reports it.
    void picked(const QColor& colour, bool finished);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openPanel();
    QColor color_ = Qt::gray;
    bool invisible_ = false;
    Handler handler_;
    QPointer<QColorDialog> panel_;
    bool watching_ = false;
};

class AnyColorMark : public QWidget {
    Q_OBJECT
public:
    explicit AnyColorMark(QWidget* parent = nullptr);
    const std::optional<QColor>& held() const { return held_; }
    void setHeld(std::optional<QColor> colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> held_;
};

} // namespace tw
