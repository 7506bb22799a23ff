#pragma once
// The inputs of one rendering of a file-name or stamp template.
#include "core/capture_method.h"
#include "system/geometry.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace tw {

struct NamingContext {
    QDateTime date;                     // the moment the picture was taken
    CaptureMethod method = CaptureMethod::Area;
    std::optional<QString> appName;     // the application under the grab
    std::optional<Size> pixelSize;      // the picture's size in pixels
    QTimeZone timeZone = QTimeZone::systemTimeZone();  // zone of the date and time tokens
};

} // namespace tw
