#include "editor/window/left_outputs.h"

#include "editor/compositor/editor_compositor.h"
#include "editor/compositor/ground_images.h"
#include "editor/window/editor_output.h"
#include "system/async.h"
#include "system/log.h"

#include <QDateTime>
#include <QFileInfo>

namespace tw::LeftOutputs {

namespace {

// A record as the launch's finishing holds it: written again with its mark.
struct OnDisk {
    QString folder;
    QString name;
    AskedOutput output;
    bool finishing = false;
    Result<void> write() const {
        AskedOutput marked = output;
        marked.finishing = finishing;
        return AskedOutputs::rewrite(folder, name, marked);
    }
};

// The image ground as the editor read it: refused or missing, the ground is
// the flat fall-back colour, as it was in the editor.
EditorCompositor::Ground groundOf(const AskedOutput::Save& save, const Env& env) {
    const Backdrop& b = save.backdrop;
    if (!b.enabled || b.style != BackdropStyle::image || !b.imagePath || b.imagePath->isEmpty()) return nullptr;
    picture_file::ReadHow how;
    how.room = env.room;
    how.cover = EditorCompositor::groundCover(save.picture, b);
    QSize full;
    how.sized = [&full](QSize size) { full = size; };
    const QString file = EditorCompositor::groundFileIdentity(*b.imagePath);
    Result<QImage> picture = picture_file::read(*b.imagePath, how);
    if (!picture) {
        twLog.error("ground picture refused: %s", picture.error().text);
        return nullptr;
    }
    return std::make_shared<const EditorCompositor::GroundPicture>(*b.imagePath, file, std::move(*picture), full);
}

} // namespace

Result<QString> makeSave(const AskedOutput::Save& save, const Env& env, const files::Choosing& choosing) {
    const std::optional<QString> path = env.picturePath ? env.picturePath(save.row) : std::nullopt;
    if (!path) return fail(Error(Error::Code::notFound, QStringLiteral("The grab is no longer in the History.")));
    picture_file::ReadHow how;
    how.room = env.room;
    Result<QImage> picture = picture_file::read(*path, how);
    if (!picture) return fail(picture.error());
    // The History's picture is the one the marks were drawn on, or nothing is made.
    if (picture->size() != save.picture)
        return fail(Error(Error::Code::invalid, QStringLiteral("The grab in the History is not the picture edited.")));
    const QImage finished = EditorCompositor::flatten(*picture, save.marks, save.backdrop, std::nullopt, std::nullopt,
                                                      save.outputScale, groundOf(save, env));
    if (finished.isNull()) return fail(Error(QStringLiteral("The image could not be encoded.")));
    if (save.chosen.isEmpty())
        return EditorSaveAs::saveInFolder(finished, save.folder, save.stem, save.format, {}, choosing);
    return EditorSaveAs::saveAs(finished, save.chosen, save.format, save.folder, {}, choosing);
}

void finish(Env env, std::shared_ptr<LaunchRecovery> recovery) {
    if (!recovery) recovery = std::make_shared<LaunchRecovery>();
    startRead([env = std::move(env), recovery, since = QDateTime::currentDateTime()] {
        const std::vector<AskedOutputs::Left> left = AskedOutputs::leftOver(env.folder, since);
        if (left.empty()) return;
        QStringList saved, notMade;
        const auto notMadeAs = [&notMade](const QString& word) {
            if (!notMade.contains(word)) notMade << word;
        };
        for (const AskedOutputs::Left& l : left) {
            if (recovery->stopping()) return;  // the rest waits for the launch after
            if (!l.output) {
                twLog.error("editor output left by the last run unreadable: %{public}s", l.name);
                notMadeAs(QStringLiteral("made"));
                AskedOutputs::remove(env.folder, l.name);
                continue;
            }
            const AskedOutput& output = *l.output;
            if (!output.save) {
                twLog.info("editor output left by the last run not made: %{public}s", output.word);
                notMadeAs(output.word);
                AskedOutputs::remove(env.folder, l.name);
                continue;
            }
            if (output.save->made()) {
                // Its file was written before the end, the record not yet gone.
                twLog.info("editor output left by the last run was made before the end: %{public}s",
                           QFileInfo(*output.save->saved).fileName());
                AskedOutputs::remove(env.folder, l.name);
                continue;
            }
            const auto attempt = recovery->begin(OnDisk{env.folder, l.name, output, output.finishing});
            if (attempt->endedTheProgram()) {
                // Its making ended the last run: said, not tried again.
                twLog.error("editor output left by the last run not made again: it ended the program before");
                notMadeAs(output.word);
                AskedOutputs::remove(env.folder, l.name);
                attempt->end();
                continue;
            }
            if (!attempt->mark()) return;  // the quit came, or the mark cannot be written: left as it is
            AskedOutput marked = output;
            marked.finishing = true;
            const Result<QString> written =
                makeSave(*output.save, env, AskedOutputs::naming(env.folder, l.name, marked));
            if (written) {
                // Made: its record goes whatever comes next, so it is never made twice.
                twLog.info("editor output left by the last run made: %{public}s", QFileInfo(*written).fileName());
                saved << *written;
                AskedOutputs::remove(env.folder, l.name);
                attempt->end();
                continue;
            }
            if (attempt->stopped()) return;  // cut by the quit: tried again at the launch after
            (void)attempt->unmark();
            twLog.error("editor output left by the last run not made: %{public}s", written.error().describe());
            notMadeAs(output.word);
            AskedOutputs::remove(env.folder, l.name);
            attempt->end();
        }
        if (env.said && (!saved.isEmpty() || !notMade.isEmpty()))
            onMain([said = env.said, saved, notMade] { said(saved, notMade); });
    });
}

} // namespace tw::LeftOutputs
