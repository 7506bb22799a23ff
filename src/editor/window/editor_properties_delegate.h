#pragma once
// How the properties bar hands its edits to the editor window that owns it:
// a style edit (kept as the tool's remembered style) with the same edit of
// the selected mark, a change of the text-only or snap-to-text toggles, and
// the crop ratio, a picked colour and the three crop buttons. The bar holds
// its delegate weakly.
#include "editor/model/annotation.h"
#include "editor/model/editor_memory.h"

#include <functional>
#include <optional>

namespace tw {

class EditorPropertiesDelegate {
public:
    virtual ~EditorPropertiesDelegate() = default;
    // A run of unfinished edits of one mark is one undo step, closed by the
    // finished one.
    virtual void propertiesChanged(bool finished, const std::function<void(ToolStyle&)>& style,
                                   const std::function<void(Annotation&)>& mark) = 0;
    virtual void propertiesTextOnlyChanged() = 0;
    // Width over height; none is a free ratio.
    virtual void propertiesCropRatio(std::optional<double> ratio) = 0;
    // A swatch or the any-colour well; the colour panel's drag sends
    // unfinished picks and its release a finished one.
    virtual void propertiesPickedColor(const AnnotationRGBA& colour, bool finished) = 0;
    // The crop buttons, on the owner's canvas. Fitting tells whether a crop
    // around the marks was set.
    virtual bool propertiesFitCropToMarks() = 0;
    virtual void propertiesResetCrop() = 0;
    virtual void propertiesSelectWholePicture() = 0;
};

} // namespace tw
