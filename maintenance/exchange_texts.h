// The words for exporting and importing the tables, shared by every edge that shows them so
// that the buttons and the command-line tool say the same (UTF-8). Each edge adds the engine's
// or system's detail its own way. Thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "library/table_store.h"
#include "maintenance/text_export.h"
#include "maintenance/text_import.h"

namespace mirovane::maintenance {

inline constexpr const char* kNothingImported = "未导入任何数据。";

// The outcome of exportTable.
const char* exportOutcomeText(ExportError error);

// The table to import into is not open.
std::string importTableNotOpenText();

// A refused file: which file, what is wrong and where, and that nothing was imported.
std::string importRefusalText(const ImportError& error, const std::string& path,
                              std::span<const FieldDescription> fields);

// The confirmation asked before the records of the file at path are written; for a tag import,
// lost tells which stored tag strings the new tree would no longer cover.
std::string importQuestionText(ImportTarget target, const std::string& path, std::int64_t records,
                               const LostTags& lost = {});

// Writing failed; the table is as it was.
const char* importFailedText(ImportTarget target);

// The closing text after the records were written.
std::string importDoneText(ImportTarget target, const ImportCounts& counts);

}  // namespace mirovane::maintenance
