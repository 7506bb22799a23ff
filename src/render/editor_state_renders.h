#pragma once
// The editor in seven typical states over grabs of the demo desktop, each
// drawn off screen as a picture of the whole window, for design review.
#include <QString>

namespace tw {

class EditorStateRenders {
public:
    // Writes "grab-big.png" and the seven state files into `outputDir`
    // (made when missing, files replaced); true only when every state file
    // was written. Prints nothing.
    static bool run(const QString& outputDir);
};

} // namespace tw
