/*
 * Holds the listed captures as a flat Qt list model and paints each one as a row of thumbnail,
 * title and detail line. The delegate takes the whole HistoryListedRow from the model through
 * row(), not through data(), which serves only display and accessibility text. While painting it
 * asks HistoryThumbnails for the picture, which may start a load; the row is then drawn without
 * it, and pictureArrived() has the rows of that path painted again. Rows belong to the model, so a
 * pointer from row() is good only until the next setRows().
 */
#include "history/window/history_list.h"

#include "history/window/history_style.h"
#include "platform/symbols.h"
#include "history/window/history_thumbnails.h"
#include "platform/appearance.h"

#include <QAbstractItemView>
#include <QWidget>
#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace tw {

// ---- model

void HistoryListModel::setRows(std::vector<HistoryListedRow> rows) {
    // The swap has to sit between the two reset calls: views drop their indexes and selection
    // here, and a record is found again afterwards by its id with indexOf().
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// Gives null when out of range, including the -1 that an invalid QModelIndex reports, so data()
// and paint() can pass index.row() on unchecked.
const HistoryListedRow* HistoryListModel::row(int index) const {
    if (index < 0 || size_t(index) >= rows_.size()) return nullptr;
    return &rows_[size_t(index)];
}

int HistoryListModel::indexOf(int64_t id) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].record.id == id) return int(i);
    return -1;
}

void HistoryListModel::pictureArrived(const QString& path) {
    // Goes on after a match, because several records may name the same picture. A record without
    // an image path matches no path.
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].record.imagePath == path) {
            const QModelIndex at = index(int(i));
            Q_EMIT dataChanged(at, at, {Qt::DecorationRole});
        }
    }
}

// Only the root has children in a flat list, so a valid parent answers 0.
int HistoryListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    const HistoryListedRow* r = row(index.row());
    if (!r) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return HistoryRows::summary(r->record);
    case Qt::AccessibleDescriptionRole:
        // The current time is passed in on each call, so the text is worked out afresh and never
        // stored with the row.
        return HistoryRows::detail(r->record, r->missing, QDateTime::currentDateTime());
    default: return {};
    }
}

// ---- delegate

namespace {

constexpr double kThumbWidth = 88, kThumbHeight = 52, kThumbRadius = 7;
constexpr double kSymbolInThumb = 30;
constexpr double kKindIcon = 13;
constexpr double kMissingAlpha = 0.45;

QFont titleFont() { return historyFont(13, QFont::Medium); }
QFont detailFont() { return historyFont(11.5); }

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(alpha));
    return c;
}

// Up to two lines of `text` in `width`, the second cut with "…" when more follows.
QStringList titleLines(const QString& text, const QFont& font, double width) {
    QTextLayout layout(text, font);
    QTextOption opt;
    // Breaks inside a word when the word alone is wider than the line, so a long unbroken text
    // still wraps instead of running out of the row.
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    QStringList lines;
    layout.beginLayout();
    for (int n = 0; n < 2; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (n == 1) {
            // Takes all the text from the start of the second line, not just what the layout
            // fitted there. Only then can elidedText() see that more follows and add the ellipsis;
            // a remainder that fits comes back unchanged.
            const QString rest = text.mid(line.textStart()).trimmed();
            lines << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
        } else {
            lines << text.mid(line.textStart(), line.textLength()).trimmed();
        }
    }
    layout.endLayout();
    return lines;
}

} // namespace

// The thumbnails are not owned and are used without a null check, so they must exist for as long
// as the delegate paints.
HistoryRowDelegate::HistoryRowDelegate(HistoryThumbnails* thumbnails, QObject* parent)
    : QStyledItemDelegate(parent), thumbnails_(thumbnails) {}

QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The height is 68 + 4 = 72 for every row; paint() takes the gap off again, half above and
    // half below the cell.
    return QSize(std::max(option.rect.width(), 1), kRowHeight + kRowGap);
}

QPixmap HistoryRowDelegate::symbol(const QString& name, int side, const QColor& color, qreal dpr) const {
    const QString key = name + QLatin1Char('/') + QString::number(side) + QLatin1Char('/') +
                        QString::number(color.rgba(), 16) + QLatin1Char('/') + QString::number(dpr);
    auto it = symbols_.constFind(key);
    if (it != symbols_.constEnd()) return *it;
    // A kind without a symbol of its own shows the dashed rectangle.
    const QString shown = Symbols::exists(name) ? name : QStringLiteral("rectangle.dashed");
    QPixmap pm = Symbols::pixmap(shown, side, color, dpr);
    symbols_.insert(key, pm);
    return pm;
}

void HistoryRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const HistoryListModel*>(index.model());
    const HistoryListedRow* row = model ? model->row(index.row()) : nullptr;
    if (!row) return;
    const CaptureRecord& r = row->record;
    const Look look = Appearance::effectiveLook(option.widget);
    const qreal dpr = p->device()->devicePixelRatioF();

    // A 72 high item starting at y 0 gives a cell from 2 to 70 with its middle at 36; the
    // thumbnail then spans 10 to 62, and the title ends at 37.
    const QRectF cell = QRectF(option.rect).adjusted(kInset, kRowGap / 2.0, -kInset, -kRowGap / 2.0);
    const bool selected = option.state & QStyle::State_Selected;
    // A selection in an inactive window gets the faint fill and keeps the normal text colours;
    // white text is used only on the strong fill.
    const bool emphasized = selected && option.widget && option.widget->isActiveWindow();
    QColor label = Appearance::color(ColorRole::Label, look);
    QColor secondary = Appearance::color(ColorRole::SecondaryLabel, look);

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    if (selected) {
        QPainterPath back;
        back.addRoundedRect(cell, 6, 6);
        p->fillPath(back, emphasized ? Appearance::color(ColorRole::SelectedContentBackground, look)
                                     : Appearance::ink(0.1, look));
        if (emphasized) {
            label = QColor(255, 255, 255);
            secondary = QColor(255, 255, 255, 190);
        }
    }

    // Thumbnail in its rounded frame; a row whose file is gone is dimmed.
    const QRectF frame(cell.left() + 8, cell.center().y() - kThumbHeight / 2, kThumbWidth, kThumbHeight);
    // An inner save, so that the dimming and the clip end with the thumbnail and do not reach the
    // title and detail.
    p->save();
    p->setOpacity(row->missing ? kMissingAlpha : 1.0);
    QPainterPath clip;
    clip.addRoundedRect(frame, kThumbRadius, kThumbRadius);
    p->fillPath(clip, Appearance::ink(0.1, look));  // the quaternary label colour
    std::optional<QImage> thumb;
    // A missing row with no file path of its own is not asked for, which spares a decode and goes
    // straight to the plain picture symbol. A missing row that has a file path may still show its
    // poster, dimmed.
    if (r.imagePath && !(row->missing && !r.filePath)) thumb = thumbnails_->thumbnail(*r.imagePath);
    if (thumb && !thumb->isNull()) {
        p->setClipPath(clip);
        // Fits the whole picture inside the frame: a 240 x 120 thumbnail becomes 88 x 44 and is
        // centred, leaving 4 of the frame's fill above and below.
        const QSizeF fitted = QSizeF(thumb->size()).scaled(frame.size(), Qt::KeepAspectRatio);
        const QRectF target(frame.center().x() - fitted.width() / 2, frame.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        p->drawImage(target, *thumb);
        p->setClipping(false);
    } else {
        // A take without a poster shows its kind; a picture that cannot be
        // read shows a plain picture. Nothing while the picture is loading.
        const bool loading = r.imagePath && !row->missing && !thumbnails_->failed(*r.imagePath);
        if (!loading || r.filePath) {
            const QString name = r.filePath ? HistoryRows::kindSymbol(r.kind) : QStringLiteral("photo");
            // Asks for the colour again instead of using `secondary`, which is white on an
            // emphasized row, while this symbol sits on the frame's own fill.
            const QPixmap pm = symbol(name, int(kSymbolInThumb), Appearance::color(ColorRole::SecondaryLabel, look), dpr);
            p->drawPixmap(QPointF(frame.center().x() - kSymbolInThumb / 2, frame.center().y() - kSymbolInThumb / 2), pm);
        }
    }
    p->setPen(QPen(withAlpha(Appearance::ink(1, look), 0.16), 0.5));
    p->setBrush(Qt::NoBrush);
    // Inset by half the 0.5 pen, so the outer edge of the stroke falls on the edge of the frame.
    p->drawRoundedRect(frame.adjusted(0.25, 0.25, -0.25, -0.25), kThumbRadius, kThumbRadius);
    p->restore();

    // Title: up to two lines whose last ends just below the middle.
    const double left = frame.right() + 12, right = cell.right() - 10, width = std::max(1.0, right - left);
    const QFont tf = titleFont();
    const QFontMetricsF tm(tf);
    const QStringList lines = titleLines(HistoryRows::summary(r), tf, width);
    const double lineHeight = tm.lineSpacing();
    const double titleBottom = cell.center().y() + 1;
    // Counted upwards from the fixed bottom, so one line or two, the detail below stays at the
    // same height. With a line height of 17 and a bottom of 37, one line starts at 20 and two at
    // 3.
    double y = titleBottom - lineHeight * double(lines.size());
    p->setFont(tf);
    p->setPen(HistoryRows::primaryTitle(r, row->missing) ? label : secondary);
    for (const QString& line : lines) {
        // drawText() places the baseline, not the top, hence the added ascent.
        p->drawText(QPointF(left, y + tm.ascent()), line);
        y += lineHeight;
    }

    // Detail: the kind symbol, then date, kind and length or the missing note.
    const QFont df = detailFont();
    const QFontMetricsF dm(df);
    const double detailTop = titleBottom + 4;
    const double detailMid = detailTop + dm.height() / 2;
    const QPixmap icon = symbol(HistoryRows::kindSymbol(r.kind), int(kKindIcon), secondary, dpr);
    p->drawPixmap(QPointF(left, detailMid - kKindIcon / 2), icon);
    const double textLeft = left + kKindIcon + 5;
    const QString detail = dm.elidedText(HistoryRows::detail(r, row->missing, QDateTime::currentDateTime()),
                                         Qt::ElideRight, std::max(1.0, right - textLeft));
    p->setFont(df);
    p->setPen(secondary);
    p->drawText(QPointF(textLeft, detailTop + dm.ascent()), detail);
    p->restore();
}

} // namespace tw
