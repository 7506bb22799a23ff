#pragma once
// The editor check's trace: one document built from the live editor window,
// its canvas and its controls on each tick. It also takes the checker's
// "gap-reset" file (the timing maxima start again) and follows the
// "checkFlattenOnMain" setting into the canvas. GUI thread only.
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>

namespace tw {

class EditorWindowController;

namespace checks {

class EditorTrace {
public:
    // The document for this tick; `longestGapMs` is the gap meter's maximum,
    // set back to 0 when the reset file was there. None without a window or
    // canvas.
    std::optional<QJsonObject> build(EditorWindowController& editor, const QString& trace, int64_t copies,
                                     double& longestGapMs);

    // The keys of the tools, the marks and the picture's words.
    void addMarks(QJsonObject& doc, EditorWindowController& editor);
    // The keys of the strips and the controls in the window.
    static void addControls(QJsonObject& doc, EditorWindowController& editor);

private:
    QJsonArray words(EditorWindowController& editor);

    // The picture's words, read once per process off the GUI thread (whose
    // readings stop at a deadline that a busy machine passes); none until
    // that reading is done.
    struct WordRead;
    std::shared_ptr<WordRead> wordRead_;
    // Their centres in the window, taken once they are read.
    std::optional<QJsonArray> wordPoints_;
};

} // namespace checks
} // namespace tw
