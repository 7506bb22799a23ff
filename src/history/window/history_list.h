#pragma once
// The list of the History window: a model over the listed rows and the
// delegate that draws each row (thumbnail in a rounded frame, a title of
// up to two lines, and the kind symbol with the date line). Rows have one
// fixed height, so no row is measured. GUI thread.
#include "history/window/history_search_runner.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <vector>

namespace tw {

class HistoryThumbnails;

class HistoryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setRows(std::vector<HistoryListedRow> rows);
    const std::vector<HistoryListedRow>& rows() const { return rows_; }
    const HistoryListedRow* row(int index) const;
    // The index of the row of a record, or -1.
    int indexOf(int64_t id) const;
    // Repaints the rows whose picture is at `path`.
    void pictureArrived(const QString& path);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<HistoryListedRow> rows_;
};

class HistoryRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 68;  // the cell
    static constexpr int kRowGap = 4;      // between cells
    static constexpr int kInset = 6;       // the cells' side margin in the list

    explicit HistoryRowDelegate(HistoryThumbnails* thumbnails, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QPixmap symbol(const QString& name, int side, const QColor& color, qreal dpr) const;

    HistoryThumbnails* thumbnails_;
    mutable QHash<QString, QPixmap> symbols_;
};

} // namespace tw
