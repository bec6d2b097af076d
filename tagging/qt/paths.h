// The QString form of joining a folder and a name, beside the path helpers of tagging/paths.h.
// Pure functions; thread-safe.
#pragma once

#include <QString>

#include "tagging/paths.h"

namespace mirovane::tagging {

// folder + "/" + name, without doubling the separator when folder already ends in "/".
QString joinPath(const QString& folder, const QString& name);

}  // namespace mirovane::tagging
