#pragma once
// Text that another program drops onto one of our editable text fields (a
// line edit, a text or plain-text edit, a spin box's field), as any field
// takes it: read off the GUI thread like every outside drop (drag_in.h),
// then put in where it was dropped. A field that is read-only, disabled or
// takes no drops takes none, and a drop over anything else is left to the
// other parts that take drops.
#include <QtGlobal>

class QObject;

namespace tw::drag {

// The most text a field takes from one drop.
inline constexpr qint64 kTextDropBound = qint64(1) << 20;

// Answers outside drags from now on (answerOutsideDrags) and takes their
// text into our fields, for as long as `owner` lives. GUI thread, at start.
void takeTextDrops(const QObject* owner);

} // namespace tw::drag
