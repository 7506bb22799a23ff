#pragma once
// The outputs a run left asked of its editors and not made (a quit cut
// them: asked_outputs.h), finished at the next start. A save of a grab is
// made from the picture the History holds of its row, with the marks, the
// backdrop, the output size and the name it was asked with, to the folder or
// the Save As name it was asked for; every other output (a copy, a pin, an
// upload: what the moment asked for is gone), and a save that cannot be
// made, is said. Each record goes once it is made or said.
//
// Made as the launch finishes what a kill left (launch_recovery.h): a save
// is marked before it decodes or encodes, and one found marked (its making
// ended the program) is said, not made again; the quit stops the finishing
// and leaves the rest for the launch after.
#include "editor/window/asked_outputs.h"
#include "media/picture_file.h"
#include "system/launch_recovery.h"
#include "system/result.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tw::LeftOutputs {

struct Env {
    // The picture file of a History row; none when the row or its picture
    // is gone. Called off the GUI thread.
    std::function<std::optional<QString>(int64_t row)> picturePath;
    // What the pictures it reads may take.
    picture_file::Room room;
    // The folder of records: the session folder when empty.
    QString folder;
    // Told on the GUI thread once every record is made or said: the files
    // saved, and the words of the outputs not made ("copied", "saved").
    std::function<void(const QStringList& saved, const QStringList& notMade)> said;
};

// Finishes what the last run left, on the reads' pool (the quit never waits
// for it). Nothing is said when nothing was left.
void finish(Env env, std::shared_ptr<LaunchRecovery> recovery);

// Makes one save as it was asked: the path written, or why not. Any thread.
// `choosing` hears the file's name before the file takes it.
Result<QString> makeSave(const AskedOutput::Save& save, const Env& env, const files::Choosing& choosing = {});

} // namespace tw::LeftOutputs
