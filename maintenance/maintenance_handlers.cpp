#include "maintenance/maintenance_handlers.h"

#include <QString>
#include <QStringList>

#include "library/startup.h"
#include "library/table_store.h"
#include "maintenance/text_export.h"
#include "maintenance/text_import.h"
#include "tags/tag_tree.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"

namespace mirovane::maintenance {

namespace {

const char* const kNothingImported = "未导入任何数据。";

QString withDetail(const char* message, const std::string& detail) {
  QString text = QString::fromUtf8(message);
  if (!detail.empty())
    text += QString::fromUtf8("\n") + QString::fromStdString(detail);
  return text;
}

void clearTable(TableStore& store, Dialogs& dialogs, const char* table, const char* question,
                const char* done, const char* failed) {
  if (!dialogs.confirm(QString::fromUtf8(question)))
    return;
  if (store.selectTable(table) && store.clearTable()) {
    dialogs.notice(QString::fromUtf8(done));
  } else {
    dialogs.notice(withDetail(failed, store.lastErrorDetail()));
  }
}

void exportWithNotice(TableStore& store, Dialogs& dialogs, const char* table,
                      const std::string& path) {
  ExportResult result = exportTable(store, table, path);
  switch (result.error) {
    case ExportError::None:
      dialogs.notice(QString::fromUtf8("数据库已写出，请查看相应TXT文件。"));
      return;
    case ExportError::CannotCreate:
    case ExportError::CannotReplace:
      dialogs.notice(QString::fromUtf8("TXT文件创建或打开失败！"));
      return;
    case ExportError::WriteFailed:
      dialogs.notice(withDetail("TXT文件写入失败，原有的TXT文件未被改动！", result.detail));
      return;
    case ExportError::NoSuchTable:
      dialogs.notice(QString::fromUtf8("数据库未打开，未写出TXT文件！"));
      return;
    case ExportError::ReadFailed:
      dialogs.notice(QString::fromUtf8("读取数据库失败，原有的TXT文件未被改动！"));
      return;
  }
}

QString fieldLabel(std::span<const FieldDescription> fields, int number) {
  return gbkToQString(fields[static_cast<std::size_t>(number - 1)].name);
}

// The one message for a file that is refused: which file, which line, what is wrong.
QString importFaultMessage(const ImportError& error, const std::string& path,
                           std::span<const FieldDescription> fields) {
  const QString file = QString::fromStdString(path);
  const QString nothing = QString::fromUtf8(kNothingImported);
  switch (error.fault) {
    case ImportFault::Missing:
      return QString::fromUtf8("找不到文件 %1，").arg(file) + nothing;
    case ImportFault::CannotRead:
      return QString::fromUtf8("无法读取文件 %1（%2），")
                 .arg(file, QString::fromStdString(error.detail)) +
             nothing;
    default:
      break;
  }
  QString where = QString::fromUtf8("文件 %1 第 %2 行：").arg(file).arg(error.line);
  QString what;
  switch (error.fault) {
    case ImportFault::WrongHeader: {
      QStringList names;
      for (const auto& f : fields)
        names << gbkToQString(f.name);
      what = QString::fromUtf8("表头应为“%1”").arg(names.join(QLatin1Char(',')));
      break;
    }
    case ImportFault::WrongFieldCount:
      what = QString::fromUtf8("应有 %1 个字段，实有 %2 个").arg(error.expected).arg(error.actual);
      break;
    case ImportFault::NotAnInteger:
      what = QString::fromUtf8("第 %1 个字段（%2）不是整数")
                 .arg(error.field)
                 .arg(fieldLabel(fields, error.field));
      break;
    case ImportFault::NotGbk:
      what = QString::fromUtf8("第 %1 个字段（%2）不是有效的GBK文本")
                 .arg(error.field)
                 .arg(fieldLabel(fields, error.field));
      break;
    case ImportFault::BadQuoting:
      what = QString::fromUtf8("引号使用有误");
      break;
    case ImportFault::BadLineEnd:
      what = QString::fromUtf8("行没有以回车换行结束");
      break;
    default:
      what = QString::fromUtf8("格式有误");
      break;
  }
  return where + what + QString::fromUtf8("，") + nothing;
}

// Reads and checks the file for the named table; shows the refusal and returns nullopt when
// anything is wrong.
std::optional<ImportedTable> readChecked(TableStore& store, Dialogs& dialogs, const char* table,
                                         const std::string& path) {
  auto fields = tableFields(store, table);
  if (!fields) {
    dialogs.notice(QString::fromUtf8("数据库未打开，") + QString::fromUtf8(kNothingImported));
    return std::nullopt;
  }
  ParsedImport parsed = readExportFile(path, *fields);
  if (!parsed.table) {
    dialogs.notice(importFaultMessage(parsed.error, path, *fields));
    return std::nullopt;
  }
  return std::move(parsed.table);
}

}  // namespace

void clearTagTable(TableStore& store, Dialogs& dialogs) {
  clearTable(store, dialogs, kTagTableName, "您确定要清空标签数据库？", "标签数据库已经清空！",
             "标签数据库清空失败！");
}

void clearFileTagTable(TableStore& store, Dialogs& dialogs) {
  clearTable(store, dialogs, kFileTagTableName, "您确定要清空文件标签数据库？",
             "文件标签数据库已经清空！", "文件标签数据库清空失败！");
}

void exportTagTable(TableStore& store, Dialogs& dialogs, const std::string& programDir) {
  exportWithNotice(store, dialogs, kTagTableName, tagExportPath(programDir));
}

void exportFileTagTable(TableStore& store, Dialogs& dialogs, const std::string& programDir) {
  exportWithNotice(store, dialogs, kFileTagTableName, fileTagExportPath(programDir));
}

void importTagTable(TableStore& store, Dialogs& dialogs, const std::string& programDir,
                    TagTree& tree) {
  const std::string path = tagExportPath(programDir);
  auto table = readChecked(store, dialogs, kTagTableName, path);
  if (!table)
    return;
  const QString question = QString::fromUtf8(
                               "您确定要用 %1 中的 %2 个标签替换标签数据库吗？标签树将重新载入，"
                               "尚未保存的标签也将被替换。")
                               .arg(QString::fromStdString(path))
                               .arg(table->recordCount());
  if (!dialogs.confirm(question))
    return;
  if (auto error = replaceTable(store, kTagTableName, *table)) {
    dialogs.notice(withDetail("导入标签库失败，标签数据库未被改动！", error->detail));
    return;
  }
  tree.clear();
  loadTagTree(tree, store);
  dialogs.notice(QString::fromUtf8("标签库已导入，共 %1 个标签。").arg(table->recordCount()));
}

void importFileTagTable(TableStore& store, Dialogs& dialogs, const std::string& programDir) {
  const std::string path = fileTagExportPath(programDir);
  auto table = readChecked(store, dialogs, kFileTagTableName, path);
  if (!table)
    return;
  const QString question = QString::fromUtf8(
                               "您确定要把 %1 中的 %2 条记录合并到文件标签数据库吗？"
                               "已有文件的标签将被导入的标签替换。")
                               .arg(QString::fromStdString(path))
                               .arg(table->recordCount());
  if (!dialogs.confirm(question))
    return;
  MergeResult result = mergeFileTags(store, *table);
  if (result.error) {
    dialogs.notice(
        withDetail("导入文件标签库失败，文件标签数据库未被改动！", result.error->detail));
    return;
  }
  dialogs.notice(
      QString::fromUtf8("文件标签库已导入：新增 %1 条，更新 %2 条，跳过 %3 条（hash为空）。")
          .arg(result.counts.added)
          .arg(result.counts.updated)
          .arg(result.counts.skipped));
}

}  // namespace mirovane::maintenance
