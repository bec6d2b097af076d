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
#include "maintenance/text_export.h"
#include "maintenance/text_import.h"
#include "text/gbk.h"

namespace mirovane::cli {
namespace {

const char* const kNothingImported = "未导入任何数据。";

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

// The refusal of a file, as the import buttons word it: which file, what is wrong and where.
std::string faultMessage(const maintenance::ImportError& error, const std::string& path,
                         std::span<const FieldDescription> fields) {
  return "文件 " + path + " " + maintenance::describeImportError(error, fields) + "，" +
         kNothingImported;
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
  auto store = openStore(inv);
  if (!store)
    return kUsageOrTable;
  const maintenance::ExportResult result =
      maintenance::exportTable(*store, which->table, which->file);
  switch (result.error) {
    case maintenance::ExportError::None:
      std::printf("数据库已写出，请查看相应TXT文件。\n%s\n", which->file.c_str());
      return std::fflush(stdout) == 0 ? kOk : kUsageOrTable;
    case maintenance::ExportError::CannotCreate:
    case maintenance::ExportError::CannotReplace:
      complain(withDetail("TXT文件创建或打开失败！", result.detail));
      break;
    case maintenance::ExportError::WriteFailed:
      complain(withDetail("TXT文件写入失败，原有的TXT文件未被改动！", result.detail));
      break;
    case maintenance::ExportError::NoSuchTable:
      complain("数据库未打开，未写出TXT文件！");
      break;
    case maintenance::ExportError::ReadFailed:
      complain("读取数据库失败，原有的TXT文件未被改动！");
      break;
  }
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
    complain(std::string("数据库未打开，") + kNothingImported);
    return kUsageOrTable;
  }
  const std::vector<std::string> treeTags =
      tags ? std::vector<std::string>() : maintenance::tagTableTexts(*store);
  maintenance::CheckedImport checked =
      maintenance::readAndCheck(which->file, target, *fields, {}, treeTags);
  if (!checked.records) {
    complain(faultMessage(checked.error, which->file, *fields));
    return kUsageOrTable;
  }
  const std::string records = std::to_string(checked.records->recordCount());
  if (tags) {
    if (!confirmed(inv,
                   "您确定要用 " + which->file + " 中的 " + records +
                       " 个标签替换标签数据库吗？标签树将重新载入，尚未保存的标签也将被替换。"))
      return kUsageOrTable;
  } else if (!confirmed(inv,
                        "您确定要把 " + which->file + " 中的 " + records +
                            " 条记录合并到文件标签数据库吗？已有文件的标签将被导入的标签替换。")) {
    return kUsageOrTable;
  }
  const maintenance::ApplyResult result =
      maintenance::applyImport(*store, target, std::move(*checked.records));
  if (result.error.fault != maintenance::ImportFault::None) {
    complain(withDetail(tags ? "导入标签库失败，标签数据库未被改动！"
                             : "导入文件标签库失败，文件标签数据库未被改动！",
                        result.error.detail));
    return kUsageOrTable;
  }
  if (tags) {
    std::printf("标签库已导入，共 %lld 个标签。\n", static_cast<long long>(result.counts.records));
    // The open window keeps its own tree and would write it back at its next save.
    std::printf("窗口程序若正在运行，请重新启动它以载入新的标签树。\n");
  } else {
    std::printf(
        "文件标签库已导入：新增 %lld 条，更新已有记录 %lld 条，已有记录 %lld 条标签相同未改动。\n",
        static_cast<long long>(result.counts.added), static_cast<long long>(result.counts.updated),
        static_cast<long long>(result.counts.unchanged));
  }
  if (checked.plain)
    std::printf("%s\n", maintenance::plainSummary(*checked.plain).c_str());
  return std::fflush(stdout) == 0 ? kOk : kUsageOrTable;
}

}  // namespace mirovane::cli
