// The Text tab: the recognition languages and how copied text is cleaned,
// and whether grabs are read for History search. The readers take these
// settings each time they run.
#include "settings/settings_controls.h"
#include "settings/settings_kit.h"
#include "settings/settings_window.h"
#include "system/defaults.h"
#include "text/ocr_engine.h"
#include "text/text_indexer.h"

#include <QComboBox>
#include <algorithm>

namespace tw {

namespace {

constexpr int kPopupWidth = 190;
const QString kLanguages = QStringLiteral("ocrLanguages");
const QString kCutBreaks = QStringLiteral("cutBreaksAutomatically");
const QString kCorrection = QStringLiteral("ocrLanguageCorrection");
const QString kIndex = QStringLiteral("indexGrabText");

} // namespace

// The position in this list is also the item index in the pop-up: buildText adds the titles in
// this order, and refreshText and languagesChanged turn an index back into a choice. A new entry
// therefore needs no other change here, but the first one is also what an unmatched list shows.
const QList<SettingsWindow::LanguageChoice>& SettingsWindow::languageChoices() {
    static const QList<LanguageChoice> choices{
        {QStringLiteral("Korean, Then English"), {QStringLiteral("ko-KR"), QStringLiteral("en-US")}},
        {QStringLiteral("English, Then Korean"), {QStringLiteral("en-US"), QStringLiteral("ko-KR")}},
        {QStringLiteral("Korean Only"), {QStringLiteral("ko-KR")}},
        {QStringLiteral("English Only"), {QStringLiteral("en-US")}},
    };
    return choices;
}

QWidget* SettingsWindow::buildText() {
    languagesPopup_ = new QComboBox;
    languagesPopup_->setObjectName(QStringLiteral("languagesPopup"));
    for (const LanguageChoice& c : languageChoices()) languagesPopup_->addItem(c.title);
    // activated comes only from the user's choice, not from setCurrentIndex, so a refresh never
    // writes the setting back.
    connect(languagesPopup_, &QComboBox::activated, this, &SettingsWindow::languagesChanged);

    auto toggle = [](const QString& name) {
        auto* s = new SettingsSwitch;
        s->setObjectName(name);
        return s;
    };
    cutBreaksBox_ = toggle(QStringLiteral("cutBreaksBox"));
    correctionBox_ = toggle(QStringLiteral("correctionBox"));
    indexBox_ = toggle(QStringLiteral("indexBox"));
    connect(cutBreaksBox_, &SettingsSwitch::clicked, this, &SettingsWindow::toggleCutBreaks);
    connect(correctionBox_, &SettingsSwitch::clicked, this, &SettingsWindow::toggleCorrection);
    connect(indexBox_, &SettingsSwitch::clicked, this, &SettingsWindow::toggleIndex);

    using SettingsKit::row;
    // The three switches are of one type and set up alike, so the width of one serves for all
    // their rows.
    const int switchWidth = cutBreaksBox_->sizeHint().width();
    const auto language = row(QStringLiteral("Language"), QStringLiteral("Korean first suits text that mixes both."),
                              nullptr, languagesPopup_, kPopupWidth);
    const auto cut = row(QStringLiteral("Cut line breaks automatically"), QStringLiteral("Joins lines into one paragraph."),
                         nullptr, cutBreaksBox_, switchWidth);
    const auto correction = row(QStringLiteral("Language correction"),
                                QStringLiteral("Off keeps names and codes exactly as shown."), nullptr, correctionBox_,
                                switchWidth);
    const auto search = row(QStringLiteral("Search grab text"),
                            QStringLiteral("Lets History search find words in your grabs."), nullptr, indexBox_,
                            switchWidth);
    return SettingsKit::page({SettingsKit::header(QStringLiteral("Copy text")),
                              SettingsKit::card({language.view, cut.view, correction.view}),
                              SettingsKit::header(QStringLiteral("History")), SettingsKit::card({search.view})});
}

// Brings the controls in line with the stored settings. Each control is tested first, so a call
// before buildText has made them does nothing to them.
void SettingsWindow::refreshText() {
    const Defaults& d = Defaults::standard();
    if (languagesPopup_) {
        // The languages in use; a list that is no choice shows the first.
        const QStringList inUse = OCREngine().preferredLanguages();
        const QList<LanguageChoice>& choices = languageChoices();
        // The lists must match in full and in order: en-US then ko-KR selects item 1, ko-KR alone
        // item 2. A list such as ja-JP alone matches nothing and falls back to item 0, without
        // changing what is stored.
        const auto it = std::find_if(choices.begin(), choices.end(),
                                     [&](const LanguageChoice& c) { return c.codes == inUse; });
        languagesPopup_->setCurrentIndex(it == choices.end() ? 0 : int(it - choices.begin()));
    }
    // A setting that was never stored shows as off.
    if (cutBreaksBox_) cutBreaksBox_->setChecked(d.boolValue(kCutBreaks).value_or(false));
    if (correctionBox_) correctionBox_->setChecked(d.boolValue(kCorrection).value_or(false));
    // The indexer is asked, rather than the key read here, so the switch shows the state the
    // indexer itself goes by.
    if (indexBox_) indexBox_->setChecked(TextIndexer::enabled());
}

void SettingsWindow::languagesChanged(int index) {
    const QList<LanguageChoice>& choices = languageChoices();
    // The clamp keeps the lookup inside the list: with four choices, -1 becomes 0 and 9 becomes 3.
    const LanguageChoice& chosen = choices[std::clamp(index, 0, int(choices.size()) - 1)];
    Defaults& d = Defaults::standard();
    // The engine's own default is left to the engine.
    if (chosen.codes == OCREngine::defaultLanguages()) {
        d.remove(kLanguages);
        return;
    }
    PlistArray list;
    // The codes are stored in the order of the choice, since that order is all that tells the two
    // mixed choices apart.
    for (const QString& code : chosen.codes) list << PlistValue(code);
    d.set(kLanguages, list);
}

// The three toggles save at once and store an explicit false when turned off, which is not the
// same as removing the key.
void SettingsWindow::toggleCutBreaks(bool on) {
    Defaults::standard().set(kCutBreaks, on);
}

void SettingsWindow::toggleCorrection(bool on) {
    Defaults::standard().set(kCorrection, on);
}

void SettingsWindow::toggleIndex(bool on) {
    Defaults::standard().set(kIndex, on);
}

} // namespace tw
