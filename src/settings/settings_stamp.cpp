// The Stamp tab: whether every grab gets the time stamp burned in, its
// template (a preset or typed, with the stamp it gives now) and its look.
#include "core/app_settings.h"
#include "core/naming.h"
#include "core/stamp.h"
#include "settings/settings_controls.h"
#include "settings/settings_kit.h"
#include "settings/settings_patterns.h"
#include "settings/settings_window.h"
#include "system/defaults.h"

#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <algorithm>
#include <array>

namespace tw {

namespace {

constexpr int kLookWidth = 190;

// A look pop-up: the cases' titles in case order, each carrying its raw value.
template <typename E, size_t N>
QComboBox* lookPopup(const std::array<E, N>& cases, const QString& name) {
    // title and rawValue are picked by the type of the case, so one template serves all the look
    // enums. The raw value kept as item data is what storeChoice later writes.
    auto* p = new QComboBox;
    p->setObjectName(name);
    for (E v : cases) p->addItem(title(v), rawValue(v));
    return p;
}

// The item of a stored raw value, the first when it names no case.
template <typename E, size_t N>
int itemOf(const std::array<E, N>& cases, std::optional<E> value) {
    // An empty optional is sent straight to end(), so it is not dereferenced. The third case gives
    // 2; an empty or unlisted value gives 0.
    const auto it = value ? std::find(cases.begin(), cases.end(), *value) : cases.end();
    return it == cases.end() ? 0 : int(it - cases.begin());
}

// Shared by the five look handlers. It stores the item's raw value rather than its index, so a
// saved choice keeps its meaning if the cases are put in another order. A missing pop-up or an
// index outside the list, such as -1, stores nothing.
void storeChoice(QComboBox* popup, int index, QLatin1String key) {
    if (!popup || index < 0 || index >= popup->count()) return;
    Defaults::standard().set(key, popup->itemData(index).toString());
}

} // namespace

// Must search the list that buildStamp hands to makePatternLines, so that the position found fits
// the pop-up's items.
int SettingsWindow::stampPresetIndex(const QString& pattern) {
    return presetPosition(Naming::stampPresets(), pattern);
}

// Renders the template for the given time. One that is empty or holds only spaces is replaced by
// whenBlank, which the caller chooses; any other is rendered as typed, with its outer spaces kept.
QString SettingsWindow::stampPreview(const QString& pattern, const QDateTime& now, const QString& whenBlank) {
    const NamingContext ctx = sampleContext(now);
    const QString used = AppSettings::trimSpaces(pattern).isEmpty() ? whenBlank : pattern;
    return QStringLiteral("Now: ") + Naming::render(used, ctx);
}

// Builds and connects the controls without showing stored values; refreshStamp does that, and also
// dims or enables them.
QWidget* SettingsWindow::buildStamp() {
    stampBox_ = new SettingsSwitch;
    stampBox_->setObjectName(QStringLiteral("stampBox"));
    connect(stampBox_, &SettingsSwitch::clicked, this, &SettingsWindow::toggleStamp);

    // Items of this pop-up are read as preset ids by stampPresetChanged, whereas presetChanged on
    // the Saving tab reads the pattern itself from its items.
    const PatternLines lines = makePatternLines(Naming::stampPresets(), true, Qt::ElideRight);
    stampPresetPopup_ = lines.presets;
    stampPresetPopup_->setObjectName(QStringLiteral("stampPresetPopup"));
    stampPresetPopup_->setAccessibleName(QStringLiteral("Stamp preset"));
    connect(stampPresetPopup_, &QComboBox::activated, this, &SettingsWindow::stampPresetChanged);
    stampPatternField_ = lines.field;
    stampPatternField_->setObjectName(QStringLiteral("stampPatternField"));
    stampPatternField_->setAccessibleName(QStringLiteral("Stamp template"));
    connect(stampPatternField_, &QLineEdit::textEdited, this, &SettingsWindow::stampPatternEdited);
    stampPreviewLabel_ = lines.example;
    stampPreviewLabel_->setObjectName(QStringLiteral("stampPreviewLabel"));

    stampPositionPopup_ = lookPopup(kAllStampPositions, QStringLiteral("stampPositionPopup"));
    stampStylePopup_ = lookPopup(kAllStampStyles, QStringLiteral("stampStylePopup"));
    stampSizePopup_ = lookPopup(kAllStampSizes, QStringLiteral("stampSizePopup"));
    stampInkPopup_ = lookPopup(kAllStampInks, QStringLiteral("stampInkPopup"));
    stampPaddingPopup_ = lookPopup(kAllStampPaddings, QStringLiteral("stampPaddingPopup"));
    connect(stampPositionPopup_, &QComboBox::activated, this, &SettingsWindow::stampPositionChanged);
    connect(stampStylePopup_, &QComboBox::activated, this, &SettingsWindow::stampStyleChanged);
    connect(stampSizePopup_, &QComboBox::activated, this, &SettingsWindow::stampSizeChanged);
    connect(stampInkPopup_, &QComboBox::activated, this, &SettingsWindow::stampInkChanged);
    connect(stampPaddingPopup_, &QComboBox::activated, this, &SettingsWindow::stampPaddingChanged);

    // Pairs each title with its pop-up, so that a single loop can make the rows. The order here is
    // the order handed to the card.
    const std::pair<const char*, QComboBox*> looks[] = {{"Position", stampPositionPopup_},
                                                        {"Style", stampStylePopup_},
                                                        {"Size", stampSizePopup_},
                                                        {"Color", stampInkPopup_},
                                                        {"Padding", stampPaddingPopup_}};
    QList<QWidget*> lookRows;
    // The list is emptied first, so building the tab again does not leave labels of an earlier
    // page for refreshStamp to work on.
    stampRowTitles_.clear();
    for (const auto& [title, popup] : looks) {
        const SettingsKit::Row r =
            SettingsKit::row(QLatin1String(title), std::nullopt, nullptr, popup, kLookWidth);
        lookRows << r.view;
        stampRowTitles_ << r.title;
    }

    stampTokensNote_ = SettingsKit::footnote(QStringLiteral("Tokens: {yyyy} {MM} {dd} {HH} {mm} {ss}, and more."));
    stampTokensNote_->setObjectName(QStringLiteral("stampTokensNote"));

    const SettingsKit::Row each = SettingsKit::row(QStringLiteral("Stamp each grab"),
                                                   QStringLiteral("Burned into the picture."), nullptr, stampBox_,
                                                   stampBox_->sizeHint().width());
    return SettingsKit::page({SettingsKit::card({each.view}), SettingsKit::header(QStringLiteral("Format")),
                              lines.card,
                              stampTokensNote_, SettingsKit::header(QStringLiteral("Look")),
                              SettingsKit::card(lookRows)});
}

// Copies the stored settings into the controls, then dims or enables them by the stamp switch. The
// field is filled before updateStampPreview, which reads the template from it.
void SettingsWindow::refreshStamp() {
    Defaults& d = Defaults::standard();
    const bool on = d.boolValue(settings_key::stampEnabled).value_or(false);
    if (stampBox_) stampBox_->setChecked(on);
    const QString pattern = AppSettings::stampPattern(d);
    if (stampPatternField_) stampPatternField_->setText(pattern);
    if (stampPresetPopup_) stampPresetPopup_->setCurrentIndex(stampPresetIndex(pattern));
    // A key with no stored value gives an empty string. The FromRaw functions turn the string into
    // an optional case, and itemOf selects the first item when that optional is empty.
    auto raw = [&](QLatin1String key) { return d.stringValue(key).value_or(QString()); };
    if (stampPositionPopup_)
        stampPositionPopup_->setCurrentIndex(
            itemOf(kAllStampPositions, stampPositionFromRaw(raw(settings_key::stampPosition))));
    if (stampStylePopup_)
        stampStylePopup_->setCurrentIndex(itemOf(kAllStampStyles, stampStyleFromRaw(raw(settings_key::stampStyle))));
    // AppSettings already returns a size here rather than a raw string, so it is only wrapped in
    // an optional to fit itemOf. Padding is handled the same way.
    if (stampSizePopup_)
        stampSizePopup_->setCurrentIndex(itemOf(kAllStampSizes, std::optional(AppSettings::stampSize(d))));
    if (stampInkPopup_)
        stampInkPopup_->setCurrentIndex(itemOf(kAllStampInks, stampInkFromRaw(raw(settings_key::stampInk))));
    if (stampPaddingPopup_)
        stampPaddingPopup_->setCurrentIndex(itemOf(kAllStampPaddings, std::optional(AppSettings::stampPadding(d))));
    updateStampPreview();

    // While stamping is off its controls are dimmed and cannot be used.
    for (QWidget* w : std::initializer_list<QWidget*>{stampPresetPopup_, stampPositionPopup_, stampStylePopup_,
                                                      stampSizePopup_, stampInkPopup_, stampPaddingPopup_,
                                                      stampPatternField_})
        if (w) w->setEnabled(on);
    const SettingsTextRole dimmed = SettingsTextRole::Tertiary;
    if (stampPreviewLabel_) stampPreviewLabel_->setRole(on ? SettingsTextRole::Label : dimmed);
    if (stampTokensNote_) stampTokensNote_->setRole(on ? SettingsTextRole::Secondary : dimmed);
    // Labels are dimmed through their text role, while the controls above are disabled.
    for (SettingsLabel* t : stampRowTitles_) t->setRole(on ? SettingsTextRole::Label : dimmed);
}

// A full refresh, not just a new preview, because the switch also decides which controls are
// enabled and how the labels look. The value is stored first, since refreshStamp reads it back.
void SettingsWindow::toggleStamp(bool on) {
    Defaults::standard().set(settings_key::stampEnabled, on);
    refresh();
}

void SettingsWindow::stampPresetChanged(int index) {
    if (!stampPresetPopup_ || index < 0 || index >= stampPresetPopup_->count()) return;
    // The item holds an id, so the pattern is looked up in the preset list. An item without data
    // gives an empty id and takes the "Custom" path below.
    const QString id = stampPresetPopup_->itemData(index).toString();
    const QList<Naming::Preset>& presets = Naming::stampPresets();
    const auto it = std::find_if(presets.begin(), presets.end(), [&](const Naming::Preset& p) { return p.id == id; });
    if (id.isEmpty() || it == presets.end()) {
        // "Custom": nothing changes; the template is the user's to type.
        if (stampPatternField_) stampPatternField_->setFocus(Qt::OtherFocusReason);
        return;
    }
    Defaults& d = Defaults::standard();
    // Both values are stored because they serve different cases: the pattern is the template in
    // use, and the id remembers which preset to fall back on when the template is blank.
    d.set(settings_key::stampPreset, it->id);
    d.set(settings_key::stampPattern, it->pattern);
    // setText does not emit textEdited, so stampPatternEdited does not store the pattern a second
    // time. The preview comes last because it reads this field.
    if (stampPatternField_) stampPatternField_->setText(it->pattern);
    updateStampPreview();
}

// This handler and the four after it only store the choice. The example shows the stamp's text,
// not its look, so it needs no update.
void SettingsWindow::stampPositionChanged(int index) {
    storeChoice(stampPositionPopup_, index, settings_key::stampPosition);
}
void SettingsWindow::stampStyleChanged(int index) {
    storeChoice(stampStylePopup_, index, settings_key::stampStyle);
}
void SettingsWindow::stampSizeChanged(int index) {
    storeChoice(stampSizePopup_, index, settings_key::stampSize);
}
void SettingsWindow::stampInkChanged(int index) {
    storeChoice(stampInkPopup_, index, settings_key::stampInk);
}
void SettingsWindow::stampPaddingChanged(int index) {
    storeChoice(stampPaddingPopup_, index, settings_key::stampPadding);
}

void SettingsWindow::stampPatternEdited(const QString& text) {
    // Stored as typed; "stampPreset" stays as the last applied preset.
    Defaults::standard().set(settings_key::stampPattern, text);
    // Moves the pop-up to fit the typed text. This does not emit activated, so stampPresetChanged
    // neither runs nor takes the focus or replaces the text.
    if (stampPresetPopup_) stampPresetPopup_->setCurrentIndex(stampPresetIndex(text));
    updateStampPreview();
}

void SettingsWindow::updateStampPreview() {
    if (!stampPreviewLabel_) return;
    // A blank template leaves the stamp to the last applied preset, and the
    // example shows what the stamp will then read.
    Defaults& d = Defaults::standard();
    // The fallback starts as the built-in default and is replaced only when the stored id matches
    // a preset. With no id stored, or one that no preset has, the default remains.
    QString whenBlank = QString::fromLatin1(AppSettings::kDefaultStampPattern);
    if (const auto id = d.stringValue(settings_key::stampPreset))
        for (const Naming::Preset& p : Naming::stampPresets())
            if (p.id == *id) whenBlank = p.pattern;
    // whenBlank is always passed but used only for a blank template. A missing field counts as
    // blank, so the example then shows the fallback.
    const QString text = stampPreview(stampPatternField_ ? stampPatternField_->text() : QString(),
                                      QDateTime::currentDateTime(), whenBlank);
    stampPreviewLabel_->setText(text);
}

} // namespace tw
