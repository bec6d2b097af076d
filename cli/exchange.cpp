// export and import: the text files of the maintenance buttons, with the buttons' checks and
// messages, from the shell. The files lie in the data folder in use.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/data_dir.h"
#include "library/schema.h"
#include "library/startup.h"
#include "library/table_reading.h"
#include "library/table_scan.h"
#include "maintenance/exchange_texts.h"
#include "maintenance/text_export.h"
#include "maintenance/text_import.h"
#include "messages/store_messages.h"
#include "text/gbk.h"

namespace mirovane::cli {
namespace {

using maintenance::kNothingImported;

struct Which {
  const char* table;
  std::string file;
};

// "tags" or "files" as the only argument; nullopt (after a message) otherwise.
std::optional<Which> whichTable(const Invocation& inv, const char* command) {
  if (inv.args.size() == 1 && inv.args[0] == "tags")
    return Which{schema::kTagTable, inv.dataDir + "/" + schema::kTagExportFile};
  if (inv.args.size() == 1 && inv.args[0] == "files")
    return Which{schema::kFileTagTable, inv.dataDir + "/" + schema::kFileTagExportFile};
  complain(std::string(command) + " 需要一个参数：tags（标签库）或 files（文件标签库）");
  return std::nullopt;
}

std::string withDetail(const std::string& message, const std::string& detail) {
  return detail.empty() ? message : message + "（" + detail + "）";
}

// --yes answers the question; otherwise it is asked on a terminal, and refused elsewhere.
bool confirmed(const Invocation& inv, const std::string& question) {
  if (inv.flags.count("--yes"))
    return true;
  if (::isatty(STDIN_FILENO) != 1) {
    complain(question);
    complain("需要确认：加上 --yes 表示确认。" + std::string(kNothingImported));
    return false;
  }
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  std::getline(std::cin, answer);
  if (answer == "y" || answer == "Y" || answer == "yes" || answer == "是")
    return true;
  complain(kNothingImported);
  return false;
}

}  // namespace

int runExport(const Invocation& inv) {
  const auto which = whichTable(inv, "export");
  if (!which)
    return kUsageOrTable;
  // One pass over the table file, written out as it is read: no in-memory copy of the table.
  std::string error;
  if (!ensureTables(inv.dataDir, &error)) {
    complain(error);
    return kUsageOrTable;
  }
  const bool tags = which->table == std::string(schema::kTagTable);
  const std::string tableFile = tags ? tagTableFile(inv.dataDir) : fileTagTableFile(inv.dataDir);
  const auto fields = tags ? schema::tagTableFields() : schema::fileTagTableFields();
  StartupProblem problem;
  TableScanner::Slice slice;
  slice.mapFile = false;  // mapped pages would count in memory until the scan ends
  auto scan = openTableForReading(tableFile, fields, &problem, slice);
  if (!scan) {
    complain("无法打开表文件 " + problem.file + "：" + startupReasonText(problem));
    return kUsageOrTable;
  }
  const maintenance::ExportResult result = maintenance::exportScan(*scan, which->file);
  const char* text = maintenance::exportOutcomeText(result.error);
  if (result.ok()) {
    std::printf("%s\n%s\n", text, which->file.c_str());
    return std::fflush(stdout) == 0 ? kOk : kUsageOrTable;
  }
  complain(withDetail(text, result.detail));
  return kUsageOrTable;
}

int runImport(const Invocation& inv) {
  const auto which = whichTable(inv, "import");
  if (!which)
    return kUsageOrTable;
  auto store = openStore(inv);
  if (!store)
    return kUsageOrTable;
  const bool tags = which->table == std::string(schema::kTagTable);
  const maintenance::ImportTarget target =
      tags ? maintenance::ImportTarget::Tags : maintenance::ImportTarget::FileTags;
  const auto fields = maintenance::importFields(*store, target);
  if (!fields) {
    complain(maintenance::importTableNotOpenText());
    return kUsageOrTable;
  }
  const std::vector<std::string> treeTags =
      tags ? std::vector<std::string>() : maintenance::tagTableTexts(*store);
  maintenance::CheckedImport checked =
      maintenance::readAndCheck(which->file, target, *fields, {}, treeTags);
  if (checked.error.fault != maintenance::ImportFault::None) {
    complain(maintenance::importRefusalText(checked.error, which->file, *fields));
    return kUsageOrTable;
  }
  const maintenance::LostTags lost =
      tags ? maintenance::tagsLostBy(*store, checked.tagTexts) : maintenance::LostTags{};
  if (!confirmed(inv,
                 maintenance::importQuestionText(
                     target, which->file, static_cast<std::int64_t>(checked.recordCount()), lost)))
    return kUsageOrTable;
  const maintenance::ApplyResult result = maintenance::applyImport(*store, target, checked);
  if (result.error.fault != maintenance::ImportFault::None) {
    complain(withDetail(maintenance::importFailedText(target), result.error.detail));
    return kUsageOrTable;
  }
  std::printf("%s\n", maintenance::importDoneText(target, result.counts).c_str());
  if (tags) {
    // The open window keeps its own tree and would write it back at its next save.
    std::printf("窗口程序若正在运行，请重新启动它以载入新的标签树。\n");
  }
  if (checked.plain)
    std::printf("%s\n", maintenance::plainSummary(*checked.plain).c_str());
  return std::fflush(stdout) == 0 ? kOk : kUsageOrTable;
}

}  // namespace mirovane::cli
