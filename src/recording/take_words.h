#pragma once
// The words a take is shown with.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace tw::TakeWords {

// The length of a take: "m:ss", or "h:mm:ss" from an hour on; whole seconds
// rounded half away from zero, at least 1 (anything not a number reads 1).
QString duration(double seconds);

// The one note line of a take card: the note, then every further sentence
// not said already, blanks left out; nothing when none is left.
std::optional<QString> noteLine(const std::optional<QString>& note, const std::vector<QString>& more);

} // namespace tw::TakeWords
