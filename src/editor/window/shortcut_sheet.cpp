/*
 * Builds the shortcut sheet in two stages: groups() gathers the text and makeView() turns a list
 * of groups into a tree of widgets. The hint table decides which groups appear and in what order.
 * The Output group alone gets its rows from the window's key bindings, so those rows follow that
 * table when it changes.
 */
#include "editor/window/shortcut_sheet.h"

#include "editor/window/closure_controls.h"
#include "editor/window/editor_keys.h"
#include "platform/appearance_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace tw::EditorCheatSheet {

namespace {

// "Shift-Ctrl-S" -> "Shift+Ctrl+S"; gestures ("Alt-drag", "Ctrl-click") keep their hyphen.
QString keySpelling(QString key) {
    // The lookahead is tested for each modifier by itself. "Shift-Ctrl-click" becomes
    // "Shift+Ctrl-click": the first hyphen is followed by "Ctrl" and changes, the second by
    // "click" and stays.
    static const QRegularExpression modifier(QStringLiteral("\\b(Ctrl|Shift|Alt|Super)-(?!click|drag)"));
    return key.replace(modifier, QStringLiteral("\\1+"));
}

} // namespace

std::vector<EditorHints::CheatGroup> groups() {
    std::vector<EditorHints::CheatGroup> out;
    for (const EditorHints::CheatGroup& g : EditorHints::cheatSheet()) {
        // Only the title is copied at first, so the Output branch can leave out the hint table's
        // own rows.
        EditorHints::CheatGroup group{g.group, {}};
        if (g.group == QLatin1String("Output")) {
            // What the window's key filter takes, as it takes it.
            for (const EditorKeys::Binding& b : EditorKeys::table())
                group.keys.emplace_back(EditorKeys::keyText(b.action), QString::fromUtf8(b.what));
            // The canvas's own paste stays.
            for (const auto& [key, what] : g.keys)
                if (key == QLatin1String("Ctrl-V")) group.keys.emplace_back(keySpelling(key), what);
        } else {
            for (const auto& [key, what] : g.keys) group.keys.emplace_back(keySpelling(key), what);
        }
        out.push_back(std::move(group));
    }
    return out;
}

QWidget* makeView(QWidget* parent) { return makeView(groups(), parent); }

QWidget* makeView(const std::vector<EditorHints::CheatGroup>& groups, QWidget* parent) {
    auto* sheet = new QWidget(parent);
    sheet->setObjectName(QStringLiteral("shortcutSheet"));
    paintsWithAppearance(sheet, [](QWidget* w) { w->setPalette(Appearance::palette(Appearance::effectiveLook(w))); });
    // The groups side by side in up to three columns.
    auto* outer = new QHBoxLayout(sheet);
    outer->setContentsMargins(20, 18, 20, 18);
    outer->setSpacing(24);
    outer->setAlignment(Qt::AlignTop);
    // An empty list still gives the caller a real widget with its margins and palette, not a null
    // pointer.
    if (groups.empty()) {
        sheet->adjustSize();
        return sheet;
    }
    // Rounds up: 7 groups give 3 per column (3, 3, 1), while 4 give 2 per column and so only two
    // columns. The result is at least 1 here, which keeps the loop below moving.
    const size_t perColumn = (groups.size() + 2) / 3;
    int columnIndex = 0;
    for (size_t start = 0; start < groups.size(); start += perColumn) {
        auto* column = new QWidget;
        column->setObjectName(QStringLiteral("column%1").arg(columnIndex++));
        auto* rows = new QVBoxLayout(column);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        rows->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        const size_t end = std::min(groups.size(), start + perColumn);
        for (size_t g = start; g < end; ++g) {
            const auto& group = groups[g];
            QLabel* title = EditorInk::label(group.group, 12, QFont::DemiBold);
            title->setObjectName(QStringLiteral("group"));
            rows->addWidget(title);
            for (const auto& [key, what] : group.keys) {
                rows->addSpacing(3);
                auto* line = new QWidget;
                auto* row = new QHBoxLayout(line);
                row->setContentsMargins(0, 0, 0, 0);
                row->setSpacing(6);
                QLabel* k = EditorInk::label(key, 11, QFont::Medium);
                // Every row has a layout of its own, so the fixed key width is what lines the
                // descriptions up down a column.
                k->setFixedWidth(112);
                QLabel* d = EditorInk::label(what, 11, QFont::Normal);
                // The name is the handle by which the loop at the end finds the descriptions to
                // paint.
                d->setObjectName(QStringLiteral("what"));
                row->addWidget(k);
                row->addWidget(d);
                row->addStretch(1);
                rows->addWidget(line);
            }
            // A wider gap after each group.
            if (g + 1 < end) rows->addSpacing(12);
        }
        outer->addWidget(column, 0, Qt::AlignTop);
    }
    // The descriptions in the quiet ink of the look the sheet is shown in.
    for (QLabel* d : sheet->findChildren<QLabel*>(QStringLiteral("what"))) EditorInk::paintQuiet(d);
    sheet->adjustSize();
    return sheet;
}

} // namespace tw::EditorCheatSheet
