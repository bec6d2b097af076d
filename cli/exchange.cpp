// export and import: the text files of the maintenance buttons, with the buttons' checks and
// messages, from the shell. The files lie in the data folder in use.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/data_dir.h"
#include "files/file_ops.h"
#include "files/locked_files.h"
#include "files/move_journal.h"
#include "library/schema.h"
#include "library/startup.h"
#include "library/table_file_writer.h"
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

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  return ec ? path : full.lexically_normal().string();
}

// Makes the first file-tag record whose 路径 is wrongPath name rightPath, in a transaction of
// its own; true as well when no record names wrongPath.
bool repointInFile(const std::string& table, std::string_view wrongPath,
                   std::string_view rightPath) {
  StartupProblem problem;
  auto writer = TableFileWriter::open(table, schema::fileTagTableFields(), &problem);
  if (!writer || !writer->begin())
    return false;
  std::int64_t found = -1;
  if (!writer->forEachRecord([&](std::int64_t position, std::span<const std::string_view> texts) {
        if (texts[1] != wrongPath)
          return true;
        found = position;
        return false;
      }))
    return false;
  return (found < 0 || writer->writeText(found, 1, rightPath)) && writer->commit();
}

// What every writing command does before it writes, without the store: the moves a killed run
// left pending are settled (the tables held as open, so that no entry can touch them), and
// the temporaries it left are removed.
void settlePendingMoves(const std::string& dataDir) {
  const std::string tables[] = {absolutePath(tagTableFile(dataDir)),
                                absolutePath(fileTagTableFile(dataDir))};
  for (const std::string& table : tables)
    files::retainLockedFile(table);
  files::setMoveJournalFolder(dataDir);
  const files::MoveRecovery recovery = files::recoverPendingMoves(
      dataDir, [&dataDir](std::string_view wrong, std::string_view right) {
        return repointInFile(fileTagTableFile(dataDir), wrong, right);
      });
  for (const files::UnsettledMove& move : recovery.leftAlone) {
    StartupProblem problem{move.entry, false, StoreError::None, "", StartupReason::UnsettledMove};
    problem.moveReason = move.reason;
    std::fprintf(stderr, "未处理的移动记录 %s：%s\n", problem.file.c_str(),
                 startupReasonText(problem).c_str());
  }
  files::removeStaleTemporaries(dataDir);
  for (const std::string& table : tables)
    files::releaseLockedFile(table);
}

// The 标签内容 of every tag record in table order, read in one pass.
std::optional<std::vector<std::string>> tagTexts(const std::string& dataDir) {
  StartupProblem problem;
  const std::string path = tagTableFile(dataDir);
  auto scan = openTableForReading(path, schema::tagTableFields(), &problem);
  if (!scan) {
    complain("无法打开表文件 " + problem.file + "：" + startupReasonText(problem));
    return std::nullopt;
  }
  std::vector<std::string> texts;
  while (scan->next())
    texts.emplace_back(scan->text(2));
  if (scan->failure()) {
    complain(errorText("读取表文件 " + path + " 时出错", scan->failure()->error,
                       scan->failure()->detail));
    return std::nullopt;
  }
  return texts;
}

// import files: the file-tag table is written through its file alone, so that the memory the
// import needs does not grow with the table (the store would hold every record).
int importFileTags(const Invocation& inv, const std::string& file) {
  std::string error;
  if (!ensureTables(inv.dataDir, &error)) {
    complain(error);
    return kUsageOrTable;
  }
  settlePendingMoves(inv.dataDir);
  const std::optional<std::vector<std::string>> treeTags = tagTexts(inv.dataDir);
  if (!treeTags)
    return kUsageOrTable;
  StartupProblem problem;
  auto writer =
      TableFileWriter::open(fileTagTableFile(inv.dataDir), schema::fileTagTableFields(), &problem);
  if (!writer) {
    complain("无法打开表文件 " + problem.file + "：" + startupReasonText(problem));
    return kUsageOrTable;
  }
  const maintenance::ImportTarget target = maintenance::ImportTarget::FileTags;
  const std::vector<FieldDescription>& fields = writer->fields();
  maintenance::CheckedImport checked =
      maintenance::readAndCheck(file, target, fields, {}, *treeTags);
  if (checked.error.fault != maintenance::ImportFault::None) {
    complain(maintenance::importRefusalText(checked.error, file, fields));
    return kUsageOrTable;
  }
  if (!confirmed(inv, maintenance::importQuestionText(
                          target, file, static_cast<std::int64_t>(checked.recordCount()), {})))
    return kUsageOrTable;
  const std::unique_ptr<maintenance::ImportTable> table = maintenance::fileImportTable(*writer);
  const maintenance::ApplyResult result = maintenance::applyImport(*table, target, fields, checked);
  if (result.error.fault != maintenance::ImportFault::None) {
    complain(withDetail(maintenance::importFailedText(target), result.error.detail));
    return kUsageOrTable;
  }
  std::printf("%s\n", maintenance::importDoneText(target, result.counts).c_str());
  if (checked.plain)
    std::printf("%s\n", maintenance::plainSummary(*checked.plain).c_str());
  return std::fflush(stdout) == 0 ? kOk : kUsageOrTable;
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
  if (which->table != std::string(schema::kTagTable))
    return importFileTags(inv, which->file);
  // import tags: the store, which also tells what the new tree would leave untickable.
  auto store = openStore(inv);
  if (!store)
    return kUsageOrTable;
  const maintenance::ImportTarget target = maintenance::ImportTarget::Tags;
  const auto fields = maintenance::importFields(*store, target);
  if (!fields) {
    complain(maintenance::importTableNotOpenText());
    return kUsageOrTable;
  }
  maintenance::CheckedImport checked = maintenance::readAndCheck(which->file, target, *fields);
  if (checked.error.fault != maintenance::ImportFault::None) {
    complain(maintenance::importRefusalText(checked.error, which->file, *fields));
    return kUsageOrTable;
  }
  const maintenance::LostTags lost = maintenance::tagsLostBy(*store, checked.tagTexts);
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
  // The open window keeps its own tree and would write it back at its next save.
  std::printf("窗口程序若正在运行，请重新启动它以载入新的标签树。\n");
  if (checked.plain)
    std::printf("%s\n", maintenance::plainSummary(*checked.plain).c_str());
  return std::fflush(stdout) == 0 ? kOk : kUsageOrTable;
}

}  // namespace mirovane::cli
