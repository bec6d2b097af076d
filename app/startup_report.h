// The one notice shown after start-up when a table could not be created or opened: a line per
// file naming it and the reason. Pure; thread-safe.
#pragma once

#include <vector>

#include <QString>

#include "library/startup.h"

namespace mirovane {

// The notice text; empty when there were no problems. A file is named once, by its first
// problem (an open after a failed create fails for the same reason).
QString startupProblemsText(const std::vector<StartupProblem>& problems);

}  // namespace mirovane
