#pragma once
// How the result panel's Edit reaches the editor: the application installs
// the opener once it has an editor window; until then nothing is installed,
// editAction() gives no action and the panel offers no Edit. GUI thread only.
#include <QImage>
#include <cstdint>
#include <functional>
#include <optional>

namespace tw {

struct EditorRequest {
    QImage picture;
    std::optional<int64_t> historyID;  // the grab's history row, when it has one
};

class EditorHandOff {
public:
    using Opener = std::function<void(const EditorRequest&)>;

    static EditorHandOff& shared();

    void setOpener(Opener opener) { opener_ = std::move(opener); }
    bool available() const { return bool(opener_); }
    // Opens the picture in the editor; false when there is no editor.
    bool open(const EditorRequest& request) const;
    // The Edit action for a picture, or an empty one while there is no editor.
    std::function<void()> editAction(EditorRequest request) const;

private:
    Opener opener_;
};

} // namespace tw
