// The one shape of a table store failure: its kind, what our own check of a table file found
// wrong, and the engine's or system's detail. messages/store_messages.h words it. Thread-safe.
#pragma once

#include <string>

#include "library/table_store.h"

namespace mirovane {

// What our own check of a table file's layout (table_file.h) found wrong, beyond the engine's
// own failures.
enum class LayoutProblem {
  None,
  ForeignId,       // the file's application id is not ours
  UnknownVersion,  // a layout version this program does not know
  FieldOrder,      // the field list is not numbered 1, 2, ...
  InvalidFields,   // the field list breaks the rules of a field list
  ExtraObject,     // the file holds a database object that is none of ours (detail: its name)
  MissingTables,   // a table of the layout is missing
  ColumnsDiffer,   // the record columns are not those the field list describes
  FieldsDiffer,    // a table of ours, but not with the fields the program works with
};

struct StoreFailure {
  StoreError error = StoreError::None;
  std::string detail;  // UTF-8; may be empty
  LayoutProblem layout = LayoutProblem::None;
};

// The failure of the store's last failed operation.
StoreFailure lastFailure(const TableStore& store);

}  // namespace mirovane
