#pragma once
#include "app/dev_flags.h"

namespace tw {
// Runs one developer tool and returns the process's exit status.
int runDevTool(const DevFlagMatch& m, int& argc, char** argv);
} // namespace tw
