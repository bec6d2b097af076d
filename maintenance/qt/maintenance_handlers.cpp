#include "maintenance/qt/maintenance_handlers.h"

#include <algorithm>

#include <QString>
#include <QStringList>

#include "library/schema.h"
#include "library/startup.h"
#include "library/table_store.h"
#include "maintenance/exchange_texts.h"
#include "maintenance/text_export.h"
#include "maintenance/text_import.h"
#include "tags/qt/tag_table.h"
#include "tags/qt/tag_tree.h"
#include "ui/dialogs.h"
#include "ui/progress_pump.h"
#include "ui/qt_text.h"

namespace mirovane::maintenance {

namespace {

constexpr std::int64_t kTreeProgressEvery = 1 << 14;  // tags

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
  const char* text = exportOutcomeText(result.error);
  // The system's detail follows a failed write only; the other outcomes say all there is.
  dialogs.notice(result.error == ExportError::WriteFailed ? withDetail(text, result.detail)
                                                          : QString::fromUtf8(text));
}

// The one message for a file that is refused: which file, what is wrong and where.
QString refusal(const ImportError& error, const std::string& path,
                std::span<const FieldDescription> fields) {
  if (error.fault == ImportFault::Cancelled)
    return QString::fromUtf8("导入已取消，") + QString::fromUtf8(kNothingImported);
  return QString::fromStdString(importRefusalText(error, path, fields));
}

// The window's view: the progress pump, its dialog appearing once the import has taken half a
// second, each stage filling a third of its bar.
class ProgressDialog final : public ImportProgressView {
 public:
  ProgressDialog() : m_pump(QString(), kSteps, {kDelayMs, nullptr, nullptr}) {}

  bool update(ImportStage stage, std::uint64_t done, std::uint64_t total) override {
    static const char* const kLabels[] = {"正在读取文件……", "正在检查文件……", "正在写入数据库……"};
    const auto index = static_cast<int>(stage);
    m_pump.setLabel(QString::fromUtf8(kLabels[index]));
    const double part = total == 0 ? 0.0 : static_cast<double>(done) / static_cast<double>(total);
    return m_pump.pump(static_cast<int>((index + std::min(part, 1.0)) * kSteps / 3));
  }

  bool finishing(std::uint64_t done, std::uint64_t total) override {
    if (!m_finishing) {
      m_finishing = true;
      m_pump.forbidCancel(QString::fromUtf8("正在重建标签树……"));
    }
    const double part = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    return m_pump.pump(static_cast<int>(kSteps * (0.9 + 0.1 * std::min(part, 1.0))) - 1);
  }

 private:
  static constexpr int kSteps = 300;
  static constexpr int kDelayMs = 500;  // quick imports never show it
  ui::ProgressPump m_pump;
  bool m_finishing = false;
};

// Loading the tree as at start-up (records in table order, each under its 父ID, every tag with
// children expanded), telling the view now and then so that the window keeps painting through a
// large tree. The tree is filled aside and shown once, at the end.
void loadTreeResponsively(TagTree& tree, TableStore& store, ImportProgressView* view) {
  if (view == nullptr) {
    loadTagTree(tree, store);
    return;
  }
  loadTagTree(tree, store, [view](std::int64_t done, std::int64_t total) {
    return done % kTreeProgressEvery != 0 ||
           view->finishing(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(total));
  });
}

ImportProgress callbackOf(ImportProgressView* view) {
  if (view == nullptr)
    return {};
  return [view](ImportStage stage, std::uint64_t done, std::uint64_t total) {
    return view->update(stage, done, total);
  };
}

// A close of the window stopped the import: it says nothing, as the window is going.
bool closingNow(const ImportError& error) {
  return error.fault == ImportFault::Cancelled && ui::ProgressPump::closeRequested();
}

// Reads and checks the file for the target's table (file-tag lines written without quoting
// split against the tag table's texts); shows the refusal and returns nullopt when anything is
// wrong. *plain tells whether and how the file was read as written without quoting.
std::optional<CheckedImport> readChecked(TableStore& store, Dialogs& dialogs, ImportTarget target,
                                         const std::string& path,
                                         std::unique_ptr<ImportProgressView>& view,
                                         std::optional<PlainCounts>* plain) {
  auto fields = importFields(store, target);
  if (!fields) {
    dialogs.notice(QString::fromStdString(importTableNotOpenText()));
    return std::nullopt;
  }
  const std::vector<std::string> treeTags =
      target == ImportTarget::FileTags ? tagTableTexts(store) : std::vector<std::string>();
  CheckedImport checked = readAndCheck(path, target, *fields, callbackOf(view.get()), treeTags);
  *plain = checked.plain;
  view.reset();  // the boxes that follow are modal on their own
  if (checked.error.fault != ImportFault::None) {
    if (!closingNow(checked.error))
      dialogs.notice(refusal(checked.error, path, *fields));
    return std::nullopt;
  }
  return checked;
}

// A closing notice, with what a reading of a file written without quoting found.
QString closing(const QString& text, const std::optional<PlainCounts>& plain) {
  return plain ? text + QLatin1Char('\n') + QString::fromStdString(plainSummary(*plain)) : text;
}

}  // namespace

void clearTagTable(TableStore& store, Dialogs& dialogs) {
  clearTable(store, dialogs, schema::kTagTable, "您确定要清空标签数据库？", "标签数据库已经清空！",
             "标签数据库清空失败！");
}

void clearFileTagTable(TableStore& store, Dialogs& dialogs) {
  clearTable(store, dialogs, schema::kFileTagTable, "您确定要清空文件标签数据库？",
             "文件标签数据库已经清空！", "文件标签数据库清空失败！");
}

void exportTagTable(TableStore& store, Dialogs& dialogs, const std::string& programDir) {
  exportWithNotice(store, dialogs, schema::kTagTable, tagExportPath(programDir));
}

void exportFileTagTable(TableStore& store, Dialogs& dialogs, const std::string& programDir) {
  exportWithNotice(store, dialogs, schema::kFileTagTable, fileTagExportPath(programDir));
}

std::unique_ptr<ImportProgressView> makeProgressDialog() {
  return std::make_unique<ProgressDialog>();
}

void importTagTable(TableStore& store, Dialogs& dialogs, const std::string& programDir,
                    TagTree& tree, const ImportProgressFactory& progress) {
  const std::string path = tagExportPath(programDir);
  std::unique_ptr<ImportProgressView> view = progress ? progress() : nullptr;
  std::optional<PlainCounts> plain;
  auto records = readChecked(store, dialogs, ImportTarget::Tags, path, view, &plain);
  if (!records)
    return;
  const QString question = QString::fromStdString(importQuestionText(
      ImportTarget::Tags, path, records->recordCount(), tagsLostBy(store, records->tagTexts)));
  if (!dialogs.confirm(question))
    return;
  view = progress ? progress() : nullptr;
  ApplyResult result = applyImport(store, ImportTarget::Tags, *records, callbackOf(view.get()));
  if (result.error.fault == ImportFault::Cancelled) {
    view.reset();
    if (!closingNow(result.error))
      dialogs.notice(QString::fromUtf8("导入已取消，标签数据库和标签树未被改动。"));
    return;
  }
  if (result.error.fault != ImportFault::None) {
    view.reset();
    dialogs.notice(withDetail(importFailedText(ImportTarget::Tags), result.error.detail));
    return;
  }
  tree.clear();
  loadTreeResponsively(tree, store, view.get());
  view.reset();
  if (ui::ProgressPump::closeRequested())
    return;  // the rebuilding stopped for the window's close
  dialogs.notice(
      closing(QString::fromStdString(importDoneText(ImportTarget::Tags, result.counts)), plain));
}

void importFileTagTable(TableStore& store, Dialogs& dialogs, const std::string& programDir,
                        const ImportProgressFactory& progress) {
  const std::string path = fileTagExportPath(programDir);
  std::unique_ptr<ImportProgressView> view = progress ? progress() : nullptr;
  std::optional<PlainCounts> plain;
  auto records = readChecked(store, dialogs, ImportTarget::FileTags, path, view, &plain);
  if (!records)
    return;
  const QString question = QString::fromStdString(
      importQuestionText(ImportTarget::FileTags, path, records->recordCount()));
  if (!dialogs.confirm(question))
    return;
  view = progress ? progress() : nullptr;
  ApplyResult result = applyImport(store, ImportTarget::FileTags, *records, callbackOf(view.get()));
  view.reset();
  if (result.error.fault == ImportFault::Cancelled) {
    if (!closingNow(result.error))
      dialogs.notice(QString::fromUtf8("导入已取消，文件标签数据库未被改动。"));
    return;
  }
  if (result.error.fault != ImportFault::None) {
    dialogs.notice(withDetail(importFailedText(ImportTarget::FileTags), result.error.detail));
    return;
  }
  dialogs.notice(closing(
      QString::fromStdString(importDoneText(ImportTarget::FileTags, result.counts)), plain));
}

}  // namespace mirovane::maintenance
