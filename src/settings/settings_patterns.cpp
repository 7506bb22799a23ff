/*
 * Builds the pop-up, field and example label for editing a naming template, finds the preset that
 * a pattern matches, and supplies fixed capture details for rendering an example. The builder
 * connects no signals and leaves field and example empty.
 */
#include "settings/settings_patterns.h"

#include "settings/settings_kit.h"

#include <QComboBox>
#include <QDateTime>
#include <QFontDatabase>
#include <QLineEdit>

namespace tw {

namespace {

// The lines of the card: its width less the row insets.
constexpr int kLine = SettingsKit::kContentWidth - 2 * SettingsKit::kRowInsetX;

} // namespace

PatternLines makePatternLines(const QList<Naming::Preset>& presets, bool byId, Qt::TextElideMode exampleElide) {
    PatternLines l;
    l.presets = new QComboBox;
    for (const Naming::Preset& p : presets) l.presets->addItem(p.title, byId ? p.id : p.pattern);
    // This item carries no value, so its item data is an invalid QVariant. It sits at index
    // presets.size(), which is what presetPosition() returns for an unmatched pattern.
    l.presets->addItem(QStringLiteral("Custom"));
    l.presets->setFixedWidth(kLine);

    l.field = new QLineEdit;
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    l.field->setFont(mono);
    l.field->setToolTip(Naming::tokenCatalog());
    l.field->setFixedWidth(kLine);

    l.example = new SettingsLabel;
    l.example->setFont(SettingsKit::font(12));
    l.example->setElideMode(exampleElide);
    l.example->setMaximumTextWidth(kLine);
    l.example->setFixedWidth(kLine);

    l.card = SettingsKit::card(
        {SettingsKit::padded(l.presets), SettingsKit::padded(l.field), SettingsKit::padded(l.example)});
    return l;
}

int presetPosition(const QList<Naming::Preset>& presets, const QString& pattern) {
    for (qsizetype i = 0; i < presets.size(); ++i)
        if (presets[i].pattern == pattern) return int(i);
    // With three presets, a pattern that equals none of them gives 3, the index of "Custom" in a
    // pop-up filled from the same list.
    return int(presets.size());
}

NamingContext sampleContext(const QDateTime& now) {
    NamingContext ctx;
    ctx.date = now;
    ctx.method = CaptureMethod::Area;
    ctx.appName = QStringLiteral("Firefox");
    ctx.pixelSize = Size{1280, 720};
    return ctx;
}

} // namespace tw
