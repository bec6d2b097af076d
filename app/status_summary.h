// The status summary: the record counts of the two tables as the one-line text of status bar
// part 1. Not thread-safe: runs on the user-interface thread with the store.
#pragma once

#include <QString>

namespace mirovane {

class TableStore;

// Builds the text from the record counts of taglist and filetag, as they are in their files. A
// table that is not open (or whose count cannot be read now) counts 0. Runs from the clock,
// also inside a handler that lets events run: the current table and every current record
// stay as they were.
QString statusSummaryText(TableStore& store);

}  // namespace mirovane
