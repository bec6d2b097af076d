// export and import: the text files of the maintenance buttons, with the buttons' checks and
// messages, from the shell. The files lie in the data folder in use.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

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

std::string fieldLabel(std::span<const FieldDescription> fields, int number) {
  const std::string& name = fields[static_cast<std::size_t>(number - 1)].name;
  return text::gbkToUtf8(name).value_or(name);
}

// The refusal of a file, as the import buttons word it: which file, which line, what is wrong.
std::string faultMessage(const maintenance::ImportError& error, const std::string& path,
                         std::span<const FieldDescription> fields) {
  using maintenance::ImportFault;
  switch (error.fault) {
    case ImportFault::Missing:
      return "找不到文件 " + path + "，" + kNothingImported;
    case ImportFault::CannotRead:
      return "无法读取文件 " + path + "（" + error.detail + "），" + kNothingImported;
    default:
      break;
  }
  std::string what;
  switch (error.fault) {
    case ImportFault::WrongHeader: {
      std::string names;
      for (std::size_t i = 0; i < fields.size(); ++i)
        names += (i ? "," : "") + fieldLabel(fields, static_cast<int>(i) + 1);
      what = "表头应为“" + names + "”";
      break;
    }
    case ImportFault::WrongFieldCount:
      what = "应有 " + std::to_string(error.expected) + " 个字段，实有 " +
             std::to_string(error.actual) + " 个";
      break;
    case ImportFault::NotAnInteger:
      what = "第 " + std::to_string(error.field) + " 个字段（" + fieldLabel(fields, error.field) +
             "）不是整数";
      break;
    case ImportFault::NotGbk:
      what = "第 " + std::to_string(error.field) + " 个字段（" + fieldLabel(fields, error.field) +
             "）不是有效的GBK文本";
      break;
    case ImportFault::BadQuoting:
      what = "引号使用有误";
      break;
    case ImportFault::BadLineEnd:
      what = "行没有以回车换行结束";
      break;
    default:
      what = "格式有误";
      break;
  }
  return "文件 " + path + " 第 " + std::to_string(error.line) + " 行：" + what + "，" +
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
  const auto fields = maintenance::tableFields(*store, which->table);
  if (!fields) {
    complain(std::string("数据库未打开，") + kNothingImported);
    return kUsageOrTable;
  }
  maintenance::ParsedImport parsed = maintenance::readExportFile(which->file, *fields);
  if (!parsed.table) {
    complain(faultMessage(parsed.error, which->file, *fields));
    return kUsageOrTable;
  }
  const std::string records = std::to_string(parsed.table->recordCount());
  if (which->table == std::string(schema::kTagTable)) {
    if (!confirmed(inv,
                   "您确定要用 " + which->file + " 中的 " + records + " 个标签替换标签数据库吗？"))
      return kUsageOrTable;
    if (auto failure = maintenance::replaceTable(*store, which->table, *parsed.table)) {
      complain(withDetail("导入标签库失败，标签数据库未被改动！", failure->detail));
      return kUsageOrTable;
    }
    std::printf("标签库已导入，共 %s 个标签。\n", records.c_str());
    // The open window keeps its own tree and would write it back at its next save.
    std::printf("窗口程序若正在运行，请重新启动它以载入新的标签树。\n");
  } else {
    if (!confirmed(inv, "您确定要把 " + which->file + " 中的 " + records +
                            " 条记录合并到文件标签数据库吗？已有文件的标签将被导入的标签替换。"))
      return kUsageOrTable;
    const maintenance::MergeResult result = maintenance::mergeFileTags(*store, *parsed.table);
    if (result.error) {
      complain(withDetail("导入文件标签库失败，文件标签数据库未被改动！", result.error->detail));
      return kUsageOrTable;
    }
    std::printf("文件标签库已导入：新增 %lld 条，更新 %lld 条，跳过 %lld 条（hash为空）。\n",
                static_cast<long long>(result.counts.added),
                static_cast<long long>(result.counts.updated),
                static_cast<long long>(result.counts.skipped));
  }
  return std::fflush(stdout) == 0 ? kOk : kUsageOrTable;
}

}  // namespace mirovane::cli
