#pragma once
// The editor's side panel for the frame round an edited picture: on or off,
// the ground (eight gradients, two custom colours, the wallpaper or a chosen
// image), padding, corners, shadow, grain, ground blur and aspect ratio. It
// edits a copy of the backdrop and reports every change with the whole
// record. Choices that change which rows exist rebuild the panel; a slider
// or a colour well only writes its field, so the control under the pointer
// lives through the whole drag. GUI thread only.
#include "editor/model/backdrop.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>

class QFileDialog;
class QVBoxLayout;

namespace tw {

// A 54 x 34 point chip of one gradient ground; a thicker accent rim when selected.
class BackdropChip : public QAbstractButton {
    Q_OBJECT
public:
    BackdropChip(BackdropStyle style, bool selected, std::function<void()> action, QWidget* parent = nullptr);
    BackdropStyle style() const { return style_; }
    bool isSelected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BackdropStyle style_;
    bool selected_;
    std::function<void()> handler_;
};

class BackdropInspector : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 276;

    explicit BackdropInspector(const Backdrop& backdrop, QWidget* parent = nullptr);

    std::function<void(const Backdrop&)> onChange;

    const Backdrop& backdrop() const { return backdrop_; }
    // Rebuilds the rows unless a change is being reported.
    void setBackdrop(const Backdrop& backdrop);
    bool syncing() const { return syncing_; }
    // Sets the flag around a push the owner does not want rebuilt.
    void setSyncing(bool on) { syncing_ = on; }

    void rebuild();
    // Selects a ground; picking any ground also switches the frame on.
    void pick(BackdropStyle style);
    // Asks for a ground picture (a sheet on the window); nothing without one.
    void chooseImage();
    // The open picture chooser, if any (checks drive it).
    QFileDialog* imageChooser() const;
    // Takes a chosen picture: it becomes the ground.
    void imageChosen(const QString& path);
    void ratioPicked(int index);
    // A colour well moved: tag 0 is the first custom colour, else the second.
    void wellMoved(int tag, const QColor& colour);

    QWidget* rows() const { return stack_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Writes the record; `rebuild` false keeps the rows (sliders, wells).
    void write(const std::function<void(Backdrop&)>& edit, bool rebuild);
    void report();
    void addCustomColors();
    void addSliderRow(const QString& title, double value, double max, std::function<void(Backdrop&, double)> apply);
    void addRatioRow();

    Backdrop backdrop_;
    bool syncing_ = false;
    QWidget* stack_;
    QVBoxLayout* rows_;
    QPointer<QFileDialog> chooser_;
};

} // namespace tw
