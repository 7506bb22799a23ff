#pragma once
// The rules of the editor's output commands that do not need a window: the
// name and format of a save and of a Save As, writing them, and printing a
// picture onto a printer.
#include "core/save_format.h"
#include "system/files.h"
#include "system/result.h"

#include <QImage>
#include <QString>
#include <functional>

class QPrinter;

namespace tw {

namespace EditorSaveAs {

// What a name typed in the Save As dialog asks for: a known extension
// ("png", "jpg", "jpeg", "heic", in any case) picks its format; any other
// name keeps the format of the settings.
struct Choice {
    SaveFormat format = SaveFormat::Auto;
    bool typedExtension = false;
};
Choice choice(const QString& chosen, SaveFormat setting);
// The file to write once the picture is encoded with `extension`: the name
// as typed when it carries that extension's family; otherwise the format's
// extension appended (a typed one is swapped for it when its encoder could
// not be used).
QString path(const QString& chosen, const Choice& choice, const QString& extension);
// The stem of an edited picture's file: the file-name pattern for now,
// method "edited", no application and no size.
QString editedStem();
// Saves the picture into `folder` as `stem` in `format`, numbered when the
// name is taken (never replacing a file), the folder made when missing;
// `beforeWrite` runs once it is encoded, before the file is written, and
// `choosing` hears the name and identity the file is about to take. The
// path written, or why not ("The image could not be encoded." when it
// cannot be). Any thread.
Result<QString> saveInFolder(const QImage& picture, const QString& folder, const QString& stem, SaveFormat format,
                             const std::function<void()>& beforeWrite = {}, const files::Choosing& choosing = {});
// Saves the picture to the name chosen in the dialog, in the format it asks
// (`setting` when it names none): the name as typed replaced whole; a name
// the dialog never showed (its extension changed) numbered when taken. A
// folder other than `saveFolder` is noted for the start's clean-up.
// `choosing` as for saveInFolder (not heard for the name as typed, which a
// second save replaces rather than adds to). Any thread.
Result<QString> saveAs(const QImage& picture, const QString& chosen, SaveFormat setting, const QString& saveFolder,
                       const std::function<void()>& beforeWrite = {}, const files::Choosing& choosing = {});

} // namespace EditorSaveAs

namespace EditorPrint {

// Prints the picture on one page: scaled up or down to fit the printable
// area with its sides in proportion, and centred. False when the printer
// could not be started.
bool paint(QPrinter& printer, const QImage& picture);

} // namespace EditorPrint

} // namespace tw
