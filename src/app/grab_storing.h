#pragma once
// The steps that store a grab, the same whether its delivery makes them or
// a launch finishes them after a quit or a kill: its naming, the texts of
// its History row, the row itself, and its save into the save folder.
// Internal to the delivery and the keeping of grabs. Any thread.
#include "app/grab_keeping.h"
#include "core/captured_shot.h"
#include "core/naming_context.h"
#include "history/history_store.h"
#include "system/files.h"
#include "system/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <cstdint>
#include <optional>
#include <tl/expected.hpp>

namespace tw {

class Defaults;

namespace grab_storing {

NamingContext contextFor(const QDateTime& date, CaptureMethod method, const std::optional<QString>& app,
                         const QImage& picture);

// The texts of a grab's row.
struct RowTexts {
    QString rect, screen, stamp;
    bool operator==(const RowTexts&) const = default;
};
RowTexts rowTexts(const CaptureTarget& target, const NamingContext& naming, const Defaults& defaults);

// Inserts a row, logging a refusal.
tl::expected<int64_t, HistoryError> insertRow(HistoryStore& store, const QString& kind,
                                              const std::optional<QString>& text, const std::optional<QString>& path,
                                              const RowTexts& texts, double ts);

// The save "Save every grab" asks for, from the settings now.
GrabRecord::Save planSave(const CapturedShot& shot, Defaults& defaults);

// Writes a grab into its save folder under the planned stem, never
// replacing a file: a taken name steps " 2", " 3"... The folder is made
// when `makeFolder` (a grab being delivered), else it must be there.
Result<QString> saveAsPlanned(const GrabRecord::Save& plan, const QImage& image, const QByteArray& png,
                              bool makeFolder, const files::Choosing& choosing);

// A save that failed: logged, its sentence for the alert.
QString saveFailed(const Error& why);
// A save that landed: logged, and the tray's checkmark.
void saved(const QString& path);

} // namespace grab_storing
} // namespace tw
