#pragma once
// Type sizes of the History window, given in logical pixels (the points of
// its design) and kept fractional whatever the screen's dots per inch.
#include <QFont>

namespace tw {

QFont historyFont(double pixels, QFont::Weight weight = QFont::Normal);

} // namespace tw
