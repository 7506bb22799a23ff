#pragma once
// Why a failure happened without naming what it happened to, for log lines
// that keep the failure's sentence (which may hold a path or a file name)
// private: twLog.error("save failed: %s (%{public}s)", e.text, failureReason(e))
// gives "save failed: <private> (No space left on device)".
#include "system/result.h"

#include <QString>

namespace tw {

// The error's detail (an errno text, a library's words), else a word for its
// code; "failed" for a bare failure. Never holds a path or user text.
QString failureReason(const Error& error);

} // namespace tw
