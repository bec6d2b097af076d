#include "tagging/qt/result_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <QFile>

#include "library/file_tag_records.h"
#include "library/schema.h"
#include "library/table_store.h"
#include "messages/store_messages.h"
#include "tagging/file_ops.h"
#include "tagging/local_path.h"
#include "tagging/qt/paths.h"
#include "tagging/qt/result_list_view.h"
#include "tagging/qt/tag_search.h"
#include "text/gbk.h"
#include "ui/dialogs.h"
#include "ui/progress_pump.h"
#include "ui/qt_text.h"

namespace mirovane::tagging {
namespace {

const QString kPickPrompt = QStringLiteral("请指定要复制到的目标文件夹：");
// The file-system form of a stored GBK path; nullopt when it is not valid GBK.
std::optional<std::string> fsPath(std::string_view gbkPath) {
  return text::gbkToUtf8(gbkPath);
}

// The notice for a stored path that names nothing on this system, with the path.
QString notLocal(std::string_view gbkPath) {
  return QString::fromUtf8(kNotPathOfThisSystem) + QStringLiteral("：\n") + gbkToQString(gbkPath);
}

QString listOf(const QStringList& names) {
  return names.join(QLatin1Char('\n'));
}

QString failureLine(const QString& path, const char* reason) {
  return path + QStringLiteral("：") + QString::fromUtf8(reason);
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// What copy and move start with: the ticked items and the target folder. False, after the
// notice when nothing is ticked or silently when the pick was cancelled, when there is nothing
// to do.
bool tickedAndTarget(ResultListView* results, Dialogs& dialogs, std::vector<int>& ticked,
                     QString& folder) {
  ticked = results->results().tickedRows();
  if (ticked.empty()) {
    dialogs.notice(QStringLiteral("请至少选择一个文件！"));
    return false;
  }
  folder = dialogs.pickFolder(kPickPrompt);
  return !folder.isEmpty();
}

// A ticked item's path and the key of the record it was listed for (-1: none).
struct ListedRecord {
  std::string path;
  std::int64_t key = -1;
};

// The row the selected item has once the items at these rows (rising) are gone: its own row
// moved up when it stays, else the next row kept after it, else the last one kept before it;
// -1 when nothing was selected or nothing stays.
int selectedRowAfter(int selected, const std::vector<int>& rows, int count) {
  if (selected < 0 || static_cast<size_t>(count) <= rows.size())
    return -1;
  const auto removedBefore = [&rows](int row) {
    return static_cast<int>(std::lower_bound(rows.begin(), rows.end(), row) - rows.begin());
  };
  for (int row = selected; row < count; ++row) {
    if (!std::binary_search(rows.begin(), rows.end(), row))
      return row - removedBefore(row);
  }
  return count - static_cast<int>(rows.size()) - 1;
}

// Removes the rows (rising) from the list; the selection follows selectedRowAfter. The view
// may move or clear the selection on its own while rows go, so it is set afterwards.
void removeRows(ResultListView* results, const std::vector<int>& rows) {
  const int selectedAfter = selectedRowAfter(results->currentRow(), rows, results->count());
  results->results().removeRows(rows);
  if (selectedAfter >= 0 && results->currentRow() != selectedAfter)
    results->setCurrentRow(selectedAfter);
}

// Checks rows against the table as it is now (others may have forgotten or moved records since
// the search): marks each row whose record is gone or names another path, and gives back the
// rows not so marked, which the commands act on. A row listed without a record key, one whose
// path another record holds now, or one a failing store cannot tell about, is taken as
// listed: the command then acts on the record with its path, or says what it meets.
std::vector<int> stillListed(ResultListView* results, TableStore& store,
                             const std::vector<int>& rows, std::vector<int>* leftOut) {
  store.selectTable(schema::kFileTagTable);
  ResultListModel& model = results->results();
  std::vector<int> kept;
  for (int row : rows) {
    const ResultRow& listed = model.row(row);
    if (listed.key >= 0 && listed.fate == RowFate::Listed) {
      std::optional<std::string> movedTo;
      bool gone = false;
      if (store.goToRecordKey(listed.key)) {
        const std::string_view now = store.readTextView(schema::kPathField);
        if (now != listed.path)
          movedTo = std::string(now);
      } else {
        gone = store.lastError() == StoreError::None || store.lastError() == StoreError::NoRecord;
      }
      // A record that holds the listed path still stands for the item (after a clear, keys
      // may name other records); only when none does is the item marked.
      if (movedTo || gone) {
        store.goToFirstRecord();
        if (!store.findRecord({schema::kPathField, listed.path}))
          model.setFate(row, movedTo ? RowFate::Moved : RowFate::Forgotten, movedTo.value_or(""));
      }
    }
    if (model.row(row).fate == RowFate::Listed)
      kept.push_back(row);
    else
      leftOut->push_back(row);
  }
  return kept;
}

// The closing notice's part for the rows a command left out: how many, and each with its mark.
QString leftOutText(ResultListView* results, const std::vector<int>& leftOut,
                    const QString& action) {
  if (leftOut.empty())
    return {};
  QStringList lines;
  for (int row : leftOut)
    lines.push_back(results->text(row) + results->results().mark(row));
  return QStringLiteral("\n\n以下%1个文件的记录已被其他成员删除或移动，未%2：\n")
             .arg(leftOut.size())
             .arg(action) +
         listOf(lines);
}

// The current row when its record is still as listed; otherwise -1 after a notice saying what
// became of it (the row is marked).
int currentListedRow(ResultListView* results, TableStore& store, Dialogs& dialogs) {
  const int row = results->currentRow();
  if (row < 0)
    return -1;
  std::vector<int> leftOut;
  if (stillListed(results, store, {row}, &leftOut).empty()) {
    dialogs.notice(results->text(row) + results->results().mark(row));
    return -1;
  }
  return row;
}

}  // namespace

void copyTickedFiles(ResultListView* results, TableStore& store, Dialogs& dialogs) {
  std::vector<int> ticked;
  QString folder;
  if (!tickedAndTarget(results, dialogs, ticked, folder))
    return;
  std::vector<int> leftOut;
  ticked = stillListed(results, store, ticked, &leftOut);
  const std::string fsFolder = QFile::encodeName(folder).toStdString();
  QStringList failed;
  for (int row : ticked) {
    const std::string& path = results->path(row);
    const std::optional<std::string> source = fsPath(path);
    if (!isPathOfThisSystem(path)) {
      failed.push_back(notLocal(path));
      continue;
    }
    const files::FileError error =
        source ? files::copyFile(*source, joinPath(fsFolder, fileNamePart(*source)))
               : files::FileError::Missing;
    if (error != files::FileError::None)
      failed.push_back(failureLine(results->text(row), fileErrorText(error)));
  }
  const QString skipped = leftOutText(results, leftOut, QStringLiteral("复制"));
  if (failed.isEmpty())
    dialogs.notice(QStringLiteral("复制完毕！") + skipped);
  else
    dialogs.notice(QStringLiteral("复制完毕，但以下文件未能复制：\n") + listOf(failed) + skipped);
}

void moveTickedFiles(ResultListView* results, TableStore& store, Dialogs& dialogs,
                     files::FileSystem& system) {
  std::vector<int> ticked;
  QString folder;
  if (!tickedAndTarget(results, dialogs, ticked, folder))
    return;
  // A folder the table cannot name would leave moved files with records that name nothing.
  const std::optional<std::string> gbkFolder = qStringToGbk(folder);
  std::vector<int> leftOut;
  ticked = stillListed(results, store, ticked, &leftOut);
  const QString skipped = leftOutText(results, leftOut, QStringLiteral("移动"));
  store.selectTable(schema::kFileTagTable);
  QStringList unrecorded;
  const auto reportUnrecorded = [&] {
    if (!unrecorded.isEmpty())
      dialogs.notice(QStringLiteral("以下文件已移动，文件标签库中的路径将在下次启动时更新：\n") +
                     listOf(unrecorded));
  };
  for (int row : ticked) {
    const std::string source = results->path(row);
    const std::string target = gbkFolder ? joinPath(*gbkFolder, fileNamePart(source)) : "";
    const std::optional<std::string> fsSource = fsPath(source);
    const std::optional<std::string> fsTarget = fsPath(target);
    MoveResult moved;
    const bool local = isPathOfThisSystem(source);
    if (!local)
      moved.reason = kNotPathOfThisSystem;
    else if (!gbkFolder)
      moved.reason = "目标文件夹的名称无法以 GBK 存储";
    else if (!fsSource || !fsTarget)
      moved.reason = "路径不是有效的 GBK 文本";
    else
      moved = moveWithRecord(store, source, target, *fsSource, *fsTarget, system);
    if (!moved.moved) {
      dialogs.notice((!local ? notLocal(source)
                             : QStringLiteral("移动文件失败！\n") +
                                   failureLine(results->text(row), moved.reason.c_str())) +
                     skipped);
      reportUnrecorded();
      return;
    }
    if (moved.recordPending)
      unrecorded.push_back(gbkToQString(target));
    results->results().setPath(row, target);
  }
  dialogs.notice(QStringLiteral("移动完毕！") + skipped);
  reportUnrecorded();
}

void forgetTickedFiles(ResultListView* results, TableStore& store, Dialogs& dialogs,
                       const ForgetOptions& options) {
  std::vector<int> tickedRows = results->results().tickedRows();
  if (tickedRows.empty()) {
    dialogs.notice(QStringLiteral("请至少勾选一个文件！"));
    return;
  }
  if (!dialogs.confirm(QStringLiteral("您确定要删除当前勾选文件？")))
    return;
  std::vector<int> leftOut;
  tickedRows = stillListed(results, store, tickedRows, &leftOut);
  std::vector<ListedRecord> paths;
  paths.reserve(tickedRows.size());
  for (int row : tickedRows)
    paths.push_back({results->path(row), results->key(row)});
  ui::ProgressPump progress(
      QStringLiteral("正在删除勾选文件…"), static_cast<int>(paths.size()),
      {options.progressDelayMs, options.progressParent ? options.progressParent : results->window(),
       options.onProgressShownForTesting});
  store.selectTable(schema::kFileTagTable);
  // One transaction: either every ticked file is forgotten or, on a failed write, 取消 or a
  // close of the window, none is and the list stays as it was.
  bool ok = store.beginBatch();
  bool cancelled = false;
  for (size_t i = 0; ok && i < paths.size(); ++i) {
    cancelled = !progress.pump(static_cast<int>(i));
    if (cancelled)
      break;
    ok = file_tag_records::forgetListed(store, paths[i].key, paths[i].path) !=
         file_tag_records::Change::Failed;
  }
  if (ok && !cancelled)
    ok = store.commitBatch();
  else
    store.rollbackBatch();
  if (cancelled)
    return;
  if (!ok) {
    dialogs.notice(QStringLiteral("写入文件标签库失败，勾选文件均未删除。"));
    return;
  }
  progress.forbidCancel(QStringLiteral("正在更新搜索结果列表…"));
  const QString skipped = leftOutText(results, leftOut, QStringLiteral("删除"));
  removeRows(results, tickedRows);
  if (!skipped.isEmpty())
    dialogs.notice(QStringLiteral("删除完毕！") + skipped);
}

void openCurrentFolder(ResultListView* results, TableStore& store, Dialogs& dialogs) {
  const int row = currentListedRow(results, store, dialogs);
  if (row < 0)
    return;
  const std::string& stored = results->path(row);
  if (!stored.empty() && !isPathOfThisSystem(stored))
    return dialogs.notice(notLocal(stored));
  const std::optional<std::string> path = fsPath(stored);
  if (!path)
    return;
  const std::string target = isFolder(*path) ? *path : std::string(folderPart(*path));
  if (target.empty())
    return;
  dialogs.openInShell(QFile::decodeName(QByteArray::fromStdString(target)));
}

void openCurrentItem(ResultListView* results, TableStore& store, Dialogs& dialogs) {
  if (results->currentRow() >= 0 && currentListedRow(results, store, dialogs) < 0)
    return;
  const int row = results->currentRow();
  const std::string stored = row >= 0 ? results->path(row) : std::string();
  if (!stored.empty() && !isPathOfThisSystem(stored))
    return dialogs.notice(notLocal(stored));
  const std::optional<std::string> path = row >= 0 ? fsPath(stored) : std::nullopt;
  if (!path || path->empty() || !exists(*path)) {
    dialogs.notice(QStringLiteral("该文件不存在！"));
    return;
  }
  dialogs.openInShell(QFile::decodeName(QByteArray::fromStdString(*path)));
}

}  // namespace mirovane::tagging
