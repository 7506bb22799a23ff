#pragma once
// The template lines the Saving and Stamp tabs share: a pop-up of presets
// (each item carrying its value, then "Custom"), the template field and the
// example line, each one line of a card; and the sample grab an example is
// rendered for. GUI thread only.
#include "core/naming.h"

#include <QString>

class QComboBox;
class QDateTime;
class QLineEdit;
class QWidget;

namespace tw {

class SettingsLabel;

struct PatternLines {
    QComboBox* presets = nullptr;
    QLineEdit* field = nullptr;
    SettingsLabel* example = nullptr;
    // The card of the three lines.
    QWidget* card = nullptr;
};

// `byId`: the preset items carry their ids, else their patterns. The field
// is monospaced with the token help as its tooltip; the example is cut at
// `exampleElide`.
PatternLines makePatternLines(const QList<Naming::Preset>& presets, bool byId, Qt::TextElideMode exampleElide);

// The position of the first preset with exactly this pattern, else the
// position of "Custom" after them.
int presetPosition(const QList<Naming::Preset>& presets, const QString& pattern);

// The grab an example is made for: an area of Firefox, 1280 x 720, taken at `now`.
NamingContext sampleContext(const QDateTime& now);

} // namespace tw
