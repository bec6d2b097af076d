/*
 * Carries out the clear, export and import commands on the two tables and tells the user how each
 * ended. An import goes through readChecked(), then a question showing the record count, then
 * applyImport(); the store is written only in that last step, so a refusal or a "no" leaves the
 * table alone. Progress travels from the import functions through the function made by
 * callbackOf() to an ImportProgressView, whose return value can cancel. The view is closed before
 * the question and the closing notices. A tag import also rebuilds the tree from the table just
 * written.
 */
#include "maintenance/maintenance_handlers.h"

#include <algorithm>

#include <QApplication>
#include <QCoreApplication>
#include <QProgressDialog>
#include <QString>
#include <QStringList>
#include <QTreeWidget>

#include "library/schema.h"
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
// Serves both as the step between progress reports and as the size above which the tree is hidden
// while loading: 16384 tags.
constexpr std::int64_t kTreeProgressEvery = 1 << 14;  // tags

QString withDetail(const char* message, const std::string& detail) {
  QString text = QString::fromUtf8(message);
  if (!detail.empty())
    text += QString::fromUtf8("\n") + QString::fromStdString(detail);
  return text;
}

void clearTable(TableStore& store, Dialogs& dialogs, const char* table, const char* question,
                const char* done, const char* failed) {
  // Nothing is selected or cleared until the user agrees. A failed selectTable() keeps
  // clearTable() from running on whichever table was current, and both failures end in the same
  // notice with the store's detail.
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
  // There is no default case, so a new ExportError without a case here would end the export with
  // no notice at all.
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

// The one message for a file that is refused: which file, what is wrong and where.
QString refusal(const ImportError& error, const std::string& path,
                std::span<const FieldDescription> fields) {
  if (error.fault == ImportFault::Cancelled)
    return QString::fromUtf8("导入已取消，") + QString::fromUtf8(kNothingImported);
  // Only the path goes through arg(); the description is appended afterwards, so a percent sign in
  // text quoted from the file cannot be taken for a placeholder.
  return QString::fromUtf8("文件 %1 ").arg(QString::fromStdString(path)) +
         QString::fromStdString(describeImportError(error, fields)) + QString::fromUtf8("，") +
         QString::fromUtf8(kNothingImported);
}

// A progress box for the three import stages and the tree rebuild after them. m_stage remembers
// which label is showing, so the text is set only when the stage changes; it starts at -1, which
// matches no stage, so the first call always sets it.
class ProgressDialog final : public ImportProgressView {
 public:
  ProgressDialog()
      : m_dialog(QString(), QString::fromUtf8("取消"), 0, kSteps, QApplication::activeWindow()) {
    m_dialog.setWindowTitle(QString::fromUtf8("信息："));
    m_dialog.setWindowModality(Qt::ApplicationModal);
    m_dialog.setMinimumDuration(500);  // quick imports never show it
    // The end of the writing stage brings the bar to its maximum. With auto reset and auto close
    // left on, the box would reset and hide there, although finishing() may still have the tree to
    // report.
    m_dialog.setAutoReset(false);
    m_dialog.setAutoClose(false);
    m_dialog.setValue(0);
  }

  bool update(ImportStage stage, std::uint64_t done, std::uint64_t total) override {
    static const char* const kLabels[] = {"正在读取文件……", "正在检查文件……", "正在写入数据库……"};
    // The enum value serves as label index and as the number of thirds already filled, so the
    // order of ImportStage, kLabels and kFinishing (the next number, 3) must agree.
    const auto index = static_cast<int>(stage);
    if (index != m_stage) {
      m_stage = index;
      m_dialog.setLabelText(QString::fromUtf8(kLabels[index]));
    }
    // Each stage fills a third of the bar.
    const double part = total == 0 ? 0.0 : static_cast<double>(done) / static_cast<double>(total);
    // Half of the checking stage gives (1 + 0.5) * 300 / 3 = 150. A done above total is held at
    // the end of its own third.
    m_dialog.setValue(static_cast<int>((index + std::min(part, 1.0)) * kSteps / 3));
    // Lets a click on the cancel button arrive before wasCanceled() is asked; the import runs in
    // this same call chain, so the window gets no other turn.
    QCoreApplication::processEvents();
    return !m_dialog.wasCanceled();
  }

  void finishing(std::uint64_t done, std::uint64_t total) override {
    if (m_stage != kFinishing) {
      m_stage = kFinishing;
      // By now the table has been written and this function returns nothing, so there is no longer
      // a way to cancel.
      m_dialog.setCancelButton(nullptr);
      m_dialog.setLabelText(QString::fromUtf8("正在重建标签树……"));
    }
    const double part = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    // Covers the last tenth of the bar, from 269 at the start to 299 at the end, one short of the
    // maximum. A total of 0 counts as complete here, whereas update() counts it as not begun.
    m_dialog.setValue(static_cast<int>(kSteps * (0.9 + 0.1 * std::min(part, 1.0))) - 1);
    QCoreApplication::processEvents();
  }

 private:
  static constexpr int kSteps = 300;
  static constexpr int kFinishing = 3;
  QProgressDialog m_dialog;
  int m_stage = -1;
};

// Loading the tree as at start-up (records in table order, each under its 父ID, its parent
// expanded), telling the view now and then so that the window keeps painting through a large
// tree.
void loadTreeResponsively(TagTree& tree, TableStore& store, ImportProgressView* view) {
  if (!store.selectTable(kTagTableName))
    return;
  // The loop below reads whatever record is current and moves on with skip(), so the selected
  // table and its position must not be changed by anything else until the loop ends.
  store.goToFirstRecord();
  const std::int64_t count = store.recordCount();
  // A visible tree lays itself out again on every pass of the event loop; hidden, it waits
  // and lays out once when it is shown again.
  QWidget* widget = tree.widget();
  // Hiding pays only when a view runs the event loop during loading. With a view and a visible
  // tree, 16384 tags still load in sight and 16385 are hidden. The flag also ensures that a tree
  // hidden beforehand is not shown at the end.
  const bool hide = view != nullptr && widget->isVisible() && count > kTreeProgressEvery;
  if (hide)
    widget->hide();
  for (std::int64_t k = 0; k < count; ++k) {
    // Reports at k = 0, 16384, 32768 and so on. The first report comes before any tag is added, so
    // the box changes to its rebuilding label at once; an empty table gives no report.
    if (view && k % kTreeProgressEvery == 0)
      view->finishing(static_cast<std::uint64_t>(k), static_cast<std::uint64_t>(count));
    const int parent = store.readInt(schema::kParentIdField);
    // The tag's own ID is not passed, only its parent and text, so records must be added in table
    // order for later parent numbers to find their items.
    tree.addItem(parent, store.readTextView(schema::kTagTextField));
    tree.expand(parent);
    store.skip();
  }
  if (hide)
    widget->show();
}

ImportProgress callbackOf(ImportProgressView* view) {
  if (view == nullptr)
    return {};
  // The function holds a bare pointer, so the view has to outlive every call of it. The callers
  // keep to this by resetting the view only after the import function has returned.
  return [view](ImportStage stage, std::uint64_t done, std::uint64_t total) {
    return view->update(stage, done, total);
  };
}

// Reads and checks the file for the target's table (file-tag lines written without quoting
// split against the tag table's texts); shows the refusal and returns nullopt when anything is
// wrong. *plain tells whether and how the file was read as written without quoting.
std::optional<ImportRecords> readChecked(TableStore& store, Dialogs& dialogs, ImportTarget target,
                                         const std::string& path,
                                         std::unique_ptr<ImportProgressView>& view,
                                         std::optional<PlainCounts>* plain) {
  auto fields = importFields(store, target);
  if (!fields) {
    dialogs.notice(QString::fromUtf8("数据库未打开，") + QString::fromUtf8(kNothingImported));
    return std::nullopt;
  }
  // Taken from the tag table as it stands now, so the tags should be imported before file tags
  // that rely on them. A tag import passes an empty list.
  const std::vector<std::string> treeTags =
      target == ImportTarget::FileTags ? tagTableTexts(store) : std::vector<std::string>();
  CheckedImport checked = readAndCheck(path, target, *fields, callbackOf(view.get()), treeTags);
  *plain = checked.plain;
  view.reset();  // the boxes that follow are modal on their own
  // Missing records are the sign of refusal, and checked.error then says why; a cancelled reading
  // comes this way too and gets its own wording from refusal().
  if (!checked.records) {
    dialogs.notice(refusal(checked.error, path, *fields));
    return std::nullopt;
  }
  return std::move(checked.records);
}

// A closing notice, with what a reading of a file written without quoting found.
QString closing(const QString& text, const std::optional<PlainCounts>& plain) {
  return plain ? text + QLatin1Char('\n') + QString::fromStdString(plainSummary(*plain)) : text;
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

std::unique_ptr<ImportProgressView> makeProgressDialog() {
  return std::make_unique<ProgressDialog>();
}

void importTagTable(TableStore& store, Dialogs& dialogs, const std::string& programDir,
                    TagTree& tree, const ImportProgressFactory& progress) {
  // The same path that exportTagTable() writes to, so an exported file can be edited and read back
  // in place.
  const std::string path = tagExportPath(programDir);
  std::unique_ptr<ImportProgressView> view = progress ? progress() : nullptr;
  std::optional<PlainCounts> plain;
  // Closes the view on its way to the question below, which is why another one is made for the
  // writing.
  auto records = readChecked(store, dialogs, ImportTarget::Tags, path, view, &plain);
  if (!records)
    return;
  const QString question = QString::fromUtf8(
                               "您确定要用 %1 中的 %2 个标签替换标签数据库吗？标签树将重新载入，"
                               "尚未保存的标签也将被替换。")
                               .arg(QString::fromStdString(path))
                               .arg(records->recordCount());
  if (!dialogs.confirm(question))
    return;
  // This second view stays open past applyImport() so that the tree rebuild can report to it.
  // Without a factory it is null, and both steps run without progress.
  view = progress ? progress() : nullptr;
  ApplyResult result =
      applyImport(store, ImportTarget::Tags, std::move(*records), callbackOf(view.get()));
  // Cancelling is told apart from failure because it is the user's own choice and has no store
  // message to show. In both cases the tree is left as it was, with its unsaved tags.
  if (result.error.fault == ImportFault::Cancelled) {
    view.reset();
    dialogs.notice(QString::fromUtf8("导入已取消，标签数据库和标签树未被改动。"));
    return;
  }
  if (result.error.fault != ImportFault::None) {
    view.reset();
    dialogs.notice(withDetail("导入标签库失败，标签数据库未被改动！", result.error.detail));
    return;
  }
  // The old items go only once the new table is in place. The tree is then filled from the store,
  // because the records were moved into applyImport().
  tree.clear();
  loadTreeResponsively(tree, store, view.get());
  view.reset();
  dialogs.notice(
      closing(QString::fromUtf8("标签库已导入，共 %1 个标签。").arg(result.counts.records), plain));
}

void importFileTagTable(TableStore& store, Dialogs& dialogs, const std::string& programDir,
                        const ImportProgressFactory& progress) {
  const std::string path = fileTagExportPath(programDir);
  std::unique_ptr<ImportProgressView> view = progress ? progress() : nullptr;
  std::optional<PlainCounts> plain;
  auto records = readChecked(store, dialogs, ImportTarget::FileTags, path, view, &plain);
  if (!records)
    return;
  const QString question = QString::fromUtf8(
                               "您确定要把 %1 中的 %2 条记录合并到文件标签数据库吗？"
                               "已有文件的标签将被导入的标签替换。")
                               .arg(QString::fromStdString(path))
                               .arg(records->recordCount());
  if (!dialogs.confirm(question))
    return;
  view = progress ? progress() : nullptr;
  ApplyResult result =
      applyImport(store, ImportTarget::FileTags, std::move(*records), callbackOf(view.get()));
  // No tree depends on this table, so the view can close as soon as the writing ends, before
  // whichever of the three notices follows.
  view.reset();
  if (result.error.fault == ImportFault::Cancelled) {
    dialogs.notice(QString::fromUtf8("导入已取消，文件标签数据库未被改动。"));
    return;
  }
  if (result.error.fault != ImportFault::None) {
    dialogs.notice(withDetail("导入文件标签库失败，文件标签数据库未被改动！", result.error.detail));
    return;
  }
  // Merging leaves three kinds of record, each counted separately: new ones, existing ones whose
  // tags were replaced, and existing ones that already had the same tags.
  dialogs.notice(closing(QString::fromUtf8("文件标签库已导入：新增 %1 条，更新已有记录 %2 条，"
                                           "已有记录 %3 条标签相同未改动。")
                             .arg(result.counts.added)
                             .arg(result.counts.updated)
                             .arg(result.counts.unchanged),
                         plain));
}

}  // namespace mirovane::maintenance
