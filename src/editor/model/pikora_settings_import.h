#pragma once
// Carries a Pikora user's editor habits over once per account: the drawing
// colour, whether Escape copies the picture, and the look of its backdrop
// (stored, but left switched off). Every failure leaves the setting
// concerned as it was; nothing is reported.
#include "system/plist.h"

#include <QString>
#include <memory>
#include <optional>

namespace tw {

class Defaults;
class EditorMemory;

namespace PikoraSettingsImport {

// The other application's preference domain, and the marker in our store.
inline constexpr const char* kDomain = "cc.qvaren.pikora";
inline constexpr const char* kDoneKey = "editor.pikoraImportDone";

// Sets the marker in `target` first (so it runs once, whatever follows);
// then, with a source, imports "defaultColor" into the memory's colour,
// "copyOnEsc" into "editor.escapeCopies" of the memory's store, and
// "bdrConfig" (JSON text) onto the backdrop stored in `target`.
void run(EditorMemory& memory, const Defaults* source, Defaults& target);

// That application's preferences read from "<folder>/cc.qvaren.pikora.plist"
// (XML or binary) into a store of their own; nothing when the folder is not
// given or the file is missing or not a property-list dictionary.
std::shared_ptr<Defaults> readSource(const QString& folder);
// A store of the values of that application's domain as the program reads
// it for the settings import and the takeover; nothing without a domain.
std::shared_ptr<Defaults> sourceOf(const std::optional<PlistDict>& domain);

} // namespace PikoraSettingsImport

} // namespace tw
