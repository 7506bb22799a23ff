#pragma once
// The smaller views of the History window: the centred empty state, the
// kind filter drawn as a segmented control, and the status line that cuts
// its text at the tail. GUI thread.
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace tw {

// A symbol over a title and a wrapping detail, centred.
class HistoryEmptyView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSymbolSide = 44;
    static constexpr int kDetailWidth = 320;

    explicit HistoryEmptyView(QWidget* parent = nullptr);

    void show(const QString& symbol, const QString& title, const QString& detail);
    using QWidget::show;

    QString symbolName() const { return symbol_; }
    QString titleText() const { return title_->text(); }
    QString detailText() const { return detail_->text(); }

private:
    void paintSymbol();

    QString symbol_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* detail_;
};

// One row of equally wide segments, one of them selected.
class HistorySegments : public QWidget {
    Q_OBJECT
public:
    explicit HistorySegments(const QStringList& labels, QWidget* parent = nullptr);

    int selected() const { return selected_; }
    // Selects without telling anyone.
    void setSelected(int index);
    int count() const { return int(labels_.size()); }
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;

Q_SIGNALS:
    // The user chose a segment.
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void choose(int index);

    QStringList labels_;
    int selected_ = 0;
};

// A one-line label that cuts its text at the tail rather than growing.
class HistoryStatusLabel : public QLabel {
    Q_OBJECT
public:
    explicit HistoryStatusLabel(QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace tw
