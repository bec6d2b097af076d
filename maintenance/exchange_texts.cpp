/*
 * Turns export and import outcomes into the Chinese sentences shown to the user. Fixed sentences
 * are returned as literals, while those with a path, a count or tag names are joined into new
 * strings. Everything joined must be UTF-8, so stored tags, which are GBK, are converted first.
 */
#include "maintenance/exchange_texts.h"

#include "text/gbk.h"

namespace mirovane::maintenance {

const char* exportOutcomeText(ExportError error) {
  switch (error) {
    case ExportError::None:
      return "数据库已写出，请查看相应TXT文件。";
    case ExportError::CannotCreate:
    case ExportError::CannotReplace:
      return "TXT文件创建或打开失败！";
    case ExportError::WriteFailed:
      return "TXT文件写入失败，原有的TXT文件未被改动！";
    case ExportError::NoSuchTable:
      return "数据库未打开，未写出TXT文件！";
    case ExportError::ReadFailed:
      return "读取数据库失败，原有的TXT文件未被改动！";
  }
  // Answers for a value that has no case above; without it the function would run off its end.
  return "TXT文件写出失败！";
}

std::string importTableNotOpenText() {
  // One operand must be a std::string, as two character pointers cannot be added.
  return std::string("数据库未打开，") + kNothingImported;
}

std::string importRefusalText(const ImportError& error, const std::string& path,
                              std::span<const FieldDescription> fields) {
  return "文件 " + path + " " + describeImportError(error, fields) + "，" + kNothingImported;
}

std::string importQuestionText(ImportTarget target, const std::string& path, std::int64_t records,
                               const LostTags& lost) {
  const std::string count = std::to_string(records);
  if (target == ImportTarget::Tags) {
    std::string question = "您确定要用 " + path + " 中的 " + count +
                           " 个标签替换标签数据库吗？标签树将重新载入，尚未保存的标签也将被替换。";
    if (lost.records > 0) {
      std::string names;
      // The separator comes before every name but the first, so tags A and B read “A”、“B”. A tag
      // that does not convert from GBK shows as a question mark.
      for (const std::string& tag : lost.examples)
        names += (names.empty() ? "“" : "、“") + text::gbkToUtf8(tag).value_or("?") + "”";
      // The count stands even without examples; only the bracketed list is then dropped.
      question += "\n注意：文件标签数据库中有 " + std::to_string(lost.records) +
                  " 条记录用到了新标签树中没有的标签" +
                  (names.empty() ? std::string() : "（如 " + names + "）") +
                  "，导入后这些标签无法再在标签树中勾选。";
    }
    return question;
  }
  // Any target other than Tags is worded as a merge, not a replacement.
  return "您确定要把 " + path + " 中的 " + count +
         " 条记录合并到文件标签数据库吗？已有文件的标签将被导入的标签替换。";
}

const char* importFailedText(ImportTarget target) {
  return target == ImportTarget::Tags ? "导入标签库失败，标签数据库未被改动！"
                                      : "导入文件标签库失败，文件标签数据库未被改动！";
}

std::string importDoneText(ImportTarget target, const ImportCounts& counts) {
  if (target == ImportTarget::Tags)
    return "标签库已导入，共 " + std::to_string(counts.records) + " 个标签。";
  return "文件标签库已导入：新增 " + std::to_string(counts.added) + " 条，更新已有记录 " +
         std::to_string(counts.updated) + " 条，已有记录 " + std::to_string(counts.unchanged) +
         " 条标签相同未改动。";
}

}  // namespace mirovane::maintenance
