#include "tagging/qt/file_tags.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <QFile>
#include <QPlainTextEdit>

#include "fileid/bulk_fingerprint.h"
#include "fileid/fingerprint.h"
#include "library/file_tag_records.h"
#include "library/schema.h"
#include "library/startup.h"
#include "library/store_failure.h"
#include "library/table_store.h"
#include "messages/store_messages.h"
#include "tagging/file_ops.h"
#include "tagging/qt/paths.h"
#include "tags/qt/tag_tree.h"
#include "ui/dialogs.h"
#include "ui/progress_pump.h"
#include "ui/qt_text.h"

namespace mirovane::tagging {
namespace {

// One selected file: its GBK path for the table and its UTF-8 path for the file system.
struct Target {
  std::optional<std::string> gbkPath;  // nullopt: the path has no GBK form
  std::string fsPath;
};

Target targetOf(const QString& folder, const QString& name) {
  const QString path = joinPath(folder, name);
  return {qStringToGbk(path), QFile::encodeName(path).toStdString()};
}

QString nameList(const QStringList& names) {
  return names.join(QLatin1Char('\n'));
}

// The files left untagged, by reason, for the closing notice.
struct Skipped {
  QStringList unnamable;  // the name cannot be stored in GBK
  QStringList tooLong;    // the GBK path does not fit 路径
  QStringList unreadable;
  bool empty() const { return unnamable.isEmpty() && tooLong.isEmpty() && unreadable.isEmpty(); }
  QString text() const {
    QStringList parts;
    if (!unnamable.isEmpty())
      parts << QStringLiteral("以下文件的名称含有 GBK 无法表示的字符，无法记录，未赋予标签：\n") +
                   nameList(unnamable);
    if (!tooLong.isEmpty())
      parts << QStringLiteral("以下文件的路径超过 %1 字节，无法完整记录，未赋予标签：\n")
                       .arg(schema::kPathWidth) +
                   nameList(tooLong);
    if (!unreadable.isEmpty())
      parts << QStringLiteral("以下文件无法读取，未赋予标签：\n") + nameList(unreadable);
    return parts.join(QStringLiteral("\n\n"));
  }
};

// The table work for the selected files, one file at a time in selection order. The GBK
// paths are worked out on the way, while the fingerprints are still being computed.
struct Writer {
  const QString& folder;
  const QStringList& names;
  const std::string& tagString;
  TableStore& store;
  std::vector<std::optional<std::string>> gbkPaths{};  // of the first names; nullopt: no GBK form
  Skipped skipped{};
  bool wrote = false;

  size_t prepared() const { return gbkPaths.size(); }
  // Works out the GBK paths of the names before end.
  void prepare(size_t end) {
    gbkPaths.reserve(static_cast<size_t>(names.size()));
    while (gbkPaths.size() < end)
      gbkPaths.push_back(
          qStringToGbk(joinPath(folder, names[static_cast<qsizetype>(gbkPaths.size())])));
  }

  // Finds or adds the record of names[i] with this fingerprint; false when a write failed.
  bool apply(size_t i, const std::string& fingerprint) {
    prepare(i + 1);
    const QString& name = names[static_cast<qsizetype>(i)];
    const std::optional<std::string>& gbkPath = gbkPaths[i];
    if (!gbkPath) {
      skipped.unnamable.push_back(name);
      return true;
    }
    if (!fitsPathField(*gbkPath)) {
      skipped.tooLong.push_back(name);
      return true;
    }
    if (fingerprint.empty()) {
      skipped.unreadable.push_back(name);
      return true;
    }
    wrote = true;
    return file_tag_records::replaceOrAdd(store, fingerprint, *gbkPath, tagString) !=
           file_tag_records::Change::Failed;
  }
};

enum class Outcome { Done, Cancelled, WriteFailed };

// Runs the writer over every selected file as the fingerprints come in from worker threads.
// The window stays responsive behind the progress dialog once the work has taken longer than
// options.progressDelayMs; its 取消 (or a close of the window) stops the work.
Outcome writeAsFingerprinted(Writer& writer, const UpdateOptions& options,
                             QWidget* progressParent) {
  const size_t n = static_cast<size_t>(writer.names.size());
  // The workers work out the file-system paths themselves, so that reading starts at once. A
  // path that turns out to have no storable GBK form is read all the same and then skipped.
  const QString& folder = writer.folder;
  const QStringList& names = writer.names;
  auto pathOf = [&folder, &names](size_t i, std::string& path) {
    path = QFile::encodeName(joinPath(folder, names[static_cast<qsizetype>(i)])).toStdString();
  };
  // One file keeps the pipelined digest; several are read the bulk way, a file per worker.
  fileid::BulkFingerprinter prints(n, pathOf, n == 1 ? 1 : options.threads, nullptr,
                                   n == 1 ? &fileid::computeFingerprint : nullptr);
  // Between looks at the results while no dialog is up: short, so that a file's table work
  // follows its fingerprint closely, and the last worker's end wakes the wait at once.
  constexpr auto kSlice = std::chrono::milliseconds(1);
  // While the dialog is up the events run this long between looks.
  constexpr int kEventsMs = 30;
  // GBK paths worked out per look instead of waiting, a step at a time so that the dialog and
  // 取消 stay prompt.
  constexpr size_t kPrepareStep = 256;

  ui::ProgressPump pump(
      QStringLiteral("正在计算所选文件的指纹…"), static_cast<int>(n),
      {options.progressDelayMs, progressParent, options.onProgressShownForTesting});
  size_t applied = 0;
  for (;;) {
    // Shows the dialog once it is due, before the writes it may cancel.
    if (!pump.pump(static_cast<int>(prints.doneCount())))
      return Outcome::Cancelled;
    for (; applied < n && prints.ready(applied); ++applied) {
      if (!writer.apply(applied, prints.result(applied)))
        return Outcome::WriteFailed;
    }
    // Looked at after the writes, so that 取消 pressed before the last of them still counts.
    if (pump.stopped())
      return Outcome::Cancelled;
    if (applied == n)
      return Outcome::Done;
    if (writer.prepared() < n) {
      writer.prepare(std::min(n, writer.prepared() + kPrepareStep));
      if (!pump.due())
        continue;
    }
    if (pump.shown()) {
      if (!pump.pumpFor(static_cast<int>(prints.doneCount()), kEventsMs))
        return Outcome::Cancelled;
    } else {
      prints.waitFor(applied, kSlice);
    }
  }
}

void reportWriteFailure(TableStore& store, Dialogs& dialogs) {
  dialogs.notice(QStringLiteral("写入文件标签库失败，所选文件的标签均未更改。\n") +
                 QString::fromStdString(storeFailureText(lastFailure(store), "文件标签库")));
}

}  // namespace

std::string fingerprintOf(const QString& folder, const QString& name, std::string* gbkPath) {
  const Target target = targetOf(folder, name);
  if (gbkPath)
    *gbkPath = target.gbkPath.value_or(std::string());
  if (!target.gbkPath)
    return {};
  return fileid::computeFingerprint(target.fsPath);
}

void showSelectedFileTags(const QString& folder, const QStringList& selectedNames,
                          QPlainTextEdit* tagEdit, TableStore& store) {
  tagEdit->clear();
  // Several names name no one file; there is nothing to show for them.
  if (selectedNames.size() != 1)
    return;
  const std::string fingerprint = fingerprintOf(folder, selectedNames.front(), nullptr);
  // No record is ever stored under an empty hash; do not look for one.
  if (fingerprint.empty())
    return;
  if (!store.selectTable(schema::kFileTagTable))
    return;
  if (const std::optional<std::string> tags = file_tag_records::tagsOf(store, fingerprint))
    tagEdit->setPlainText(gbkToQString(*tags));
}

void updateFileTags(const QString& folder, const QStringList& selectedNames, const TagTree& tree,
                    QPlainTextEdit* tagEdit, TableStore& store, Dialogs& dialogs,
                    const UpdateOptions& options) {
  if (selectedNames.isEmpty()) {
    dialogs.notice(QStringLiteral("请先在文件框中选中一个文件"));
    return;
  }
  const std::vector<int> ticked = tree.tickedTags();
  if (ticked.empty()) {
    dialogs.notice(QStringLiteral("请至少勾选一个标签"));
    return;
  }
  if (!dialogs.confirm(QStringLiteral("您确定要将勾选的标签赋予当前选中文件？")))
    return;
  std::vector<std::string> texts;
  texts.reserve(ticked.size());
  for (int index : ticked)
    texts.push_back(tree.textOf(index));
  const std::string tagString = buildTagString(texts);

  QWidget* progressParent = options.progressParent ? options.progressParent : tagEdit->window();
  store.selectTable(schema::kFileTagTable);
  if (!store.beginBatch()) {
    reportWriteFailure(store, dialogs);
    return;
  }
  // The table work overlaps the fingerprints: each file's find and write happen as soon as its
  // fingerprint and those of all files before it are done, so the effects are exactly those of
  // the one-file-at-a-time algorithm in selection order (files with equal content fall on the
  // record the first of them found or added). Cancel or a failed write rolls the whole batch
  // back.
  Writer writer{folder, selectedNames, tagString, store};
  const Outcome outcome = writeAsFingerprinted(writer, options, progressParent);
  if (outcome == Outcome::Cancelled) {
    store.rollbackBatch();
    return;
  }
  if (outcome == Outcome::WriteFailed) {
    store.rollbackBatch();
    reportWriteFailure(store, dialogs);
    return;
  }
  if (!store.commitBatch()) {
    reportWriteFailure(store, dialogs);
    return;
  }
  const bool wrote = writer.wrote;
  const Skipped& skipped = writer.skipped;
  if (wrote)
    tagEdit->setPlainText(gbkToQString(store.readText(schema::kTagsField)));
  if (skipped.empty())
    dialogs.notice(QStringLiteral("标签添加完毕"));
  else if (wrote)
    dialogs.notice(QStringLiteral("标签添加完毕，但有文件未赋予标签。\n\n") + skipped.text());
  else
    dialogs.notice(skipped.text());
}

}  // namespace mirovane::tagging
