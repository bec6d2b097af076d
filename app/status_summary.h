// The status summary: the record counts of the two tables as the one-line text of status bar
// part 1. Not thread-safe: runs on the user-interface thread with the store.
#pragma once

#include <QString>

namespace mirovane {

class TableStore;

// Selects taglist, then filetag (filetag stays current when it is open) and builds the text
// from their record counts. A table that is not open counts 0. No record or position changes.
QString statusSummaryText(TableStore& store);

}  // namespace mirovane
