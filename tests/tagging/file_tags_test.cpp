// Showing a selected file's tags and assigning the ticked tags, against a real table.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QProgressDialog>

#include "fileid/fingerprint.h"
#include "library/startup.h"
#include "tagging/qt/file_tags.h"
#include "tests/support/failing_store.h"
#include "tests/tagging/tagging_fixture.h"
#include "ui/qt_text.h"

namespace mirovane::tagging {
namespace {

using testing::FileTagRecord;
using testing::gbk;
using testing::TaggingTest;

const QString kDone = QStringLiteral("标签添加完毕");
const QString kConfirm = QStringLiteral("您确定要将勾选的标签赋予当前选中文件？");

class ShowTagsTest : public TaggingTest {};

TEST_F(ShowTagsTest, ShowsTheTagStringOfTheOneSelectedFile) {
  makeFile("tagged.txt", "tagged content");
  makeFile("twin.txt", "tagged content");
  makeFile("other.txt", "other content");
  const std::string tagged = files() + "/tagged.txt";
  addRecord({"", gbk(files() + "/unreadable-record"), "EMPTY+"});
  addRecord({fileid::computeFingerprint(tagged), gbk(tagged), "A+B+"});

  struct Case {
    const char* name;
    QStringList selection;
    QString expected;
  };
  const Case cases[] = {
      {"untagged file", {"other.txt"}, ""},
      {"tagged file", {"tagged.txt"}, "A+B+"},
      {"same content as a tagged file", {"twin.txt"}, "A+B+"},
      {"several files", {"tagged.txt", "twin.txt"}, ""},
      {"no selection", {}, ""},
      // Its fingerprint is empty; the record with an empty hash must not be shown for it.
      {"file that cannot be read", {"vanished.txt"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_edit.setPlainText(QStringLiteral("left over"));
    showSelectedFileTags(filesQ(), c.selection, &m_edit, *m_store);
    EXPECT_EQ(m_edit.toPlainText(), c.expected);
  }
  EXPECT_TRUE(m_dialogs.requests.empty());
}

class UpdateTagsTest : public TaggingTest {
 protected:
  void SetUp() override {
    TaggingTest::SetUp();
    m_a = addTag(-1, "A");
    addTag(m_a, "B");
    addTag(-1, "unticked", false);
  }
  void update(const QStringList& names, const QString& folder = {}) {
    updateFileTags(folder.isEmpty() ? filesQ() : folder, names, *m_tree, &m_edit, *m_store,
                   m_dialogs);
  }
  FileTagRecord recordFor(const std::string& name, const std::string& tags) {
    const std::string path = files() + "/" + name;
    return {fileid::computeFingerprint(path), gbk(path), tags};
  }
  QStringList mixedSelection(int count);
  int m_a = -1;
};

TEST_F(UpdateTagsTest, OneFileGetsANewRecord) {
  makeFile("a.txt", "aaa");
  m_dialogs.confirmAnswers = {true};
  update({"a.txt"});
  EXPECT_EQ(records(), std::vector<FileTagRecord>{recordFor("a.txt", "A+B+")});
  EXPECT_EQ(records().front().hash.size(), 32u);
  EXPECT_EQ(m_edit.toPlainText(), "A+B+");
  EXPECT_EQ(m_dialogs.confirmations(), QStringList{kConfirm});
  EXPECT_EQ(m_dialogs.notices(), QStringList{kDone});
}

TEST_F(UpdateTagsTest, KnownContentIsRetaggedAndNewContentAppended) {
  makeFile("known.txt", "known");
  makeFile("new.txt", "new");
  makeFile("twin.txt", "new");
  const std::string oldPath = gbk(m_dir.file("elsewhere/known.txt"));
  const FileTagRecord first{"0123456789abcdef0123456789abcdef", gbk("/x"), "X+"};
  addRecord(first);
  addRecord({fileid::computeFingerprint(files() + "/known.txt"), oldPath, "OLD+"});
  m_tree->setTickState(m_a, 0);  // only B stays ticked

  m_dialogs.confirmAnswers = {true};
  update({"new.txt", "known.txt", "twin.txt"});
  const std::vector<FileTagRecord> expected = {
      first,
      {fileid::computeFingerprint(files() + "/known.txt"), oldPath, "B+"},
      recordFor("new.txt", "B+"),  // twin.txt shares it and adds nothing
  };
  EXPECT_EQ(records(), expected);
  EXPECT_EQ(m_edit.toPlainText(), "B+");
  EXPECT_EQ(m_dialogs.notices(), QStringList{kDone});
}

TEST_F(UpdateTagsTest, RefusalsChangeNothing) {
  makeFile("a.txt", "aaa");
  const FileTagRecord existing = recordFor("a.txt", "OLD+");
  addRecord(existing);

  struct Case {
    const char* name;
    QStringList selection;
    bool untickAll;
    QStringList confirmations;
    QStringList notices;
  };
  const Case cases[] = {
      {"no selection", {}, false, {}, {QStringLiteral("请先在文件框中选中一个文件")}},
      {"no tag ticked", {"a.txt"}, true, {}, {QStringLiteral("请至少勾选一个标签")}},
      {"confirmation cancelled", {"a.txt"}, false, {kConfirm}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_dialogs.requests.clear();
    for (int i = 0; i < m_tree->itemCount(); ++i)
      m_tree->setTickState(i, c.untickAll ? 0 : (i == 2 ? 0 : 1));
    m_edit.setPlainText(QStringLiteral("unchanged"));
    update(c.selection);
    EXPECT_EQ(records(), std::vector<FileTagRecord>{existing});
    EXPECT_EQ(m_edit.toPlainText(), "unchanged");
    EXPECT_EQ(m_dialogs.confirmations(), c.confirmations);
    EXPECT_EQ(m_dialogs.notices(), c.notices);
  }
}

TEST_F(UpdateTagsTest, UnreadableFilesAreSkippedAndNamed) {
  makeFile("a.txt", "aaa");
  makeFile("c.txt", "ccc");
  makeFile("\xF0\x9F\x98\x80.txt", "emoji");  // a name GBK cannot represent
  m_dialogs.confirmAnswers = {true, true};
  update({"a.txt", "gone.txt", "\xF0\x9F\x98\x80.txt", "c.txt"});
  EXPECT_EQ(records(),
            (std::vector<FileTagRecord>{recordFor("a.txt", "A+B+"), recordFor("c.txt", "A+B+")}));
  // A name GBK cannot hold is named apart, with the true reason.
  EXPECT_EQ(
      m_dialogs.notices(),
      QStringList{QStringLiteral("标签添加完毕，但有文件未赋予标签。\n\n"
                                 "以下文件的名称含有 GBK 无法表示的字符，无法记录，未赋予标签：\n"
                                 "😀.txt\n\n"
                                 "以下文件无法读取，未赋予标签：\ngone.txt")});

  // Nothing readable: nothing is claimed and the edit box keeps its text.
  m_dialogs.requests.clear();
  m_edit.setPlainText(QStringLiteral("kept"));
  update({"gone.txt"});
  EXPECT_EQ(records().size(), 2u);
  EXPECT_EQ(m_edit.toPlainText(), "kept");
  EXPECT_EQ(m_dialogs.notices(),
            QStringList{QStringLiteral("以下文件无法读取，未赋予标签：\ngone.txt")});
}

// A folder below files() whose GBK path is exactly bytes long, built from Chinese components.
std::string folderOfGbkLength(const std::string& base, std::size_t bytes) {
  std::string path = base;
  while (gbk(path).size() + 5 < bytes)
    path += "/目录";  // 5 GBK bytes
  path += "/" + std::string(bytes - gbk(path).size() - 1, 'p');
  std::filesystem::create_directories(path);
  return path;
}

TEST_F(UpdateTagsTest, NoPathIsStoredCut) {
  // report.txt fits 路径 exactly; report.txt.old beside it would be cut to report.txt's path.
  const std::size_t width = 200;
  const std::string folder = folderOfGbkLength(files(), width - std::string("/report.txt").size());
  ASSERT_TRUE(mirovane::testing::writeFile(folder + "/report.txt", "current"));
  ASSERT_TRUE(mirovane::testing::writeFile(folder + "/report.txt.old", "old"));
  ASSERT_EQ(gbk(folder + "/report.txt").size(), width);
  // A folder whose own path is exactly the cut length: a file in it would be cut to the folder.
  const std::string full = folderOfGbkLength(files() + "/满", width);
  ASSERT_TRUE(mirovane::testing::writeFile(full + "/x", "inside"));

  m_dialogs.confirmAnswers = {true, true};
  update({"report.txt", "report.txt.old"}, QString::fromStdString(folder));
  update({"x"}, QString::fromStdString(full));
  EXPECT_EQ(records(),
            (std::vector<FileTagRecord>{{fileid::computeFingerprint(folder + "/report.txt"),
                                         gbk(folder + "/report.txt"), "A+B+"}}));
  const QString tooLong =
      QStringLiteral("以下文件的路径超过 200 字节，无法完整记录，未赋予标签：\n");
  EXPECT_EQ(m_dialogs.notices(),
            (QStringList{QStringLiteral("标签添加完毕，但有文件未赋予标签。\n\n") + tooLong +
                             "report.txt.old",
                         tooLong + "x"}));
}

TEST_F(UpdateTagsTest, NamesWithSemicolonsAndFoldersEndingInASeparator) {
  makeFile("a;b.txt", "semicolon");
  makeFile("c.txt", "ccc");
  m_dialogs.confirmAnswers = {true};
  // A folder text ending in "/" (as "/" itself does) is joined without a doubled separator.
  update({"a;b.txt", "c.txt"}, filesQ() + "/");
  EXPECT_EQ(records(),
            (std::vector<FileTagRecord>{recordFor("a;b.txt", "A+B+"), recordFor("c.txt", "A+B+")}));
}

TEST_F(UpdateTagsTest, TagStringIsCutAtTheFieldWidth) {
  makeFile("a.txt", "aaa");
  for (int i = 0; i < m_tree->itemCount(); ++i)
    m_tree->setTickState(i, 0);
  std::string full;
  for (int i = 0; i < 80; ++i) {
    const std::string text = "tag" + std::to_string(100 + i);  // 6 bytes + "+"
    addTag(-1, text);
    full += text + "+";
  }
  ASSERT_GT(full.size(), 512u);
  m_dialogs.confirmAnswers = {true};
  update({"a.txt"});
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records().front().tags, full.substr(0, 512));
  EXPECT_EQ(m_edit.toPlainText(), QString::fromStdString(full.substr(0, 512)));
}

TEST_F(UpdateTagsTest, ChineseNamesAndTagsAreStoredAsGbkAndShownAsText) {
  for (int i = 0; i < m_tree->itemCount(); ++i)
    m_tree->setTickState(i, 0);
  addTag(-1, "工作");
  addTag(-1, "报告+草稿");
  makeFile("年度报告.txt", "report");
  m_dialogs.confirmAnswers = {true};
  update({QStringLiteral("年度报告.txt")});
  const std::string path = files() + "/年度报告.txt";
  EXPECT_EQ(records(), (std::vector<FileTagRecord>{
                           {fileid::computeFingerprint(path), gbk(path), gbk("工作+报告+草稿+")}}));
  EXPECT_EQ(m_edit.toPlainText(), QStringLiteral("工作+报告+草稿+"));
  showSelectedFileTags(filesQ(), {QStringLiteral("年度报告.txt")}, &m_edit, *m_store);
  EXPECT_EQ(m_edit.toPlainText(), QStringLiteral("工作+报告+草稿+"));
}

TEST_F(UpdateTagsTest, AWriteFailingPartWayIsReportedAndLeavesTheTableAsBefore) {
  makeFile("a.txt", "aaa");
  makeFile("b.txt", "bbb");
  makeFile("c.txt", "ccc");
  addRecord(recordFor("b.txt", "OLD+"));
  const auto before = records();
  // The writes, in selection order: a's new record, b's tags, c's new record.
  for (int failing : {1, 2, 3}) {
    SCOPED_TRACE(failing);
    mirovane::testing::FailingStore store(*m_store);
    store.failWrite = failing;
    m_dialogs.requests.clear();
    m_dialogs.confirmAnswers = {true};
    m_edit.setPlainText(QStringLiteral("kept"));
    updateFileTags(filesQ(), {"a.txt", "b.txt", "c.txt"}, *m_tree, &m_edit, store, m_dialogs);
    ASSERT_EQ(m_dialogs.notices().size(), 1);
    EXPECT_TRUE(m_dialogs.notices().front().startsWith(QStringLiteral("写入文件标签库失败")))
        << m_dialogs.notices().front().toStdString();
    EXPECT_EQ(m_edit.toPlainText(), "kept");
    EXPECT_EQ(records(), before);
  }
  // The store works again afterwards.
  m_dialogs.confirmAnswers = {true};
  update({"a.txt", "b.txt", "c.txt"});
  EXPECT_EQ(records().size(), 3u);
}

// The one-file-at-a-time algorithm, applied to a copy of the table.
std::vector<FileTagRecord> sequentialResult(std::vector<FileTagRecord> table,
                                            const std::string& folder, const QStringList& names,
                                            const std::string& tags) {
  for (const QString& name : names) {
    const std::string path = folder + "/" + name.toStdString();
    const std::string hash = fileid::computeFingerprint(path);
    if (hash.empty() || !qStringToGbk(name))
      continue;
    auto found = std::find_if(table.begin(), table.end(),
                              [&](const FileTagRecord& r) { return r.hash == hash; });
    if (found != table.end())
      found->tags = tags;
    else
      table.push_back({hash, gbk(path), tags});
  }
  return table;
}

// A selection of count files where every third content repeats and some files are large
// enough to be sampled, in an order that differs from their creation order, with files that
// cannot be read (missing, a folder) and a name without a GBK form in the middle.
QStringList UpdateTagsTest::mixedSelection(int count) {
  QStringList names;
  for (int i = 0; i < count; ++i) {
    const int content = i % 3 == 0 ? i / 3 % 50 : i;
    const std::string body = content % 97 == 0 ? std::string(150000, char('a' + content % 26))
                                               : "content " + std::to_string(content);
    const std::string name = "f" + std::to_string(i) + ".txt";
    makeFile(name, body);
    names.push_back(QString::fromStdString(name));
  }
  std::reverse(names.begin(), names.end());
  makeFile("\xF0\x9F\x98\x80.txt", "content 7");  // same content as f7.txt
  std::filesystem::create_directories(files() + "/folder.txt");
  names.insert(count / 4, QStringLiteral("missing.txt"));
  names.insert(count / 3, QString::fromUtf8("\xF0\x9F\x98\x80.txt"));
  names.insert(count / 2, QStringLiteral("folder.txt"));
  return names;
}

TEST_F(UpdateTagsTest, BulkUpdateLeavesTheTableOfTheSequentialAlgorithm) {
  const QStringList names = mixedSelection(2000);
  const std::vector<FileTagRecord> initial = {
      recordFor("f3.txt", "OLD+"),
      {"0123456789abcdef0123456789abcdef", gbk("/x"), "X+"},
      recordFor("f1000.txt", "OLD+"),
  };
  const QString notice = QStringLiteral(
      "标签添加完毕，但有文件未赋予标签。\n\n"
      "以下文件的名称含有 GBK 无法表示的字符，无法记录，未赋予标签：\n😀.txt\n\n"
      "以下文件无法读取，未赋予标签：\nmissing.txt\nfolder.txt");
  // One worker and several: the table work keeps selection order however the fingerprints
  // come in, so twins fall on the record (and path) of the first of them.
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    ASSERT_TRUE(m_store->clearTable());
    for (const FileTagRecord& r : initial)
      addRecord(r);
    const auto expected = sequentialResult(records(), files(), names, "A+B+");
    ASSERT_GT(expected.size(), 1000u);
    m_dialogs.requests.clear();
    m_dialogs.confirmAnswers = {true};
    UpdateOptions options;
    options.threads = threads;
    updateFileTags(filesQ(), names, *m_tree, &m_edit, *m_store, m_dialogs, options);
    EXPECT_EQ(records(), expected);
    EXPECT_EQ(m_edit.toPlainText(), "A+B+");
    EXPECT_EQ(m_dialogs.notices(), QStringList{notice});
  }
}

// Presses Cancel in the progress dialog from inside the cancelAt-th write, so that the batch
// already holds writes when the handler sees it.
class CancellingStore : public mirovane::testing::FailingStore {
 public:
  using FailingStore::FailingStore;
  QProgressDialog* dialog = nullptr;
  int cancelAt = 0;
  bool addRecord(std::span<const FieldValue> values) override {
    return cancelAfter(FailingStore::addRecord(values));
  }
  bool replaceField(std::string_view field, const FieldValue& value) override {
    return cancelAfter(FailingStore::replaceField(field, value));
  }

 private:
  bool cancelAfter(bool ok) {
    if (writes() == cancelAt && dialog != nullptr)
      dialog->cancel();
    return ok;
  }
};

TEST_F(UpdateTagsTest, CancelPartWayLeavesTheTableAsBefore) {
  const QStringList names = mixedSelection(300);
  addRecord(recordFor("f3.txt", "OLD+"));
  addRecord(recordFor("f200.txt", "OLD+"));
  const auto before = records();
  const auto expected = sequentialResult(before, files(), names, "A+B+");
  // One write per readable file with a GBK name; the last one is cancelled too.
  const int writes = names.size() - 3;
  for (int cancelAt : {1, 150, writes}) {
    SCOPED_TRACE(cancelAt);
    CancellingStore store(*m_store);
    store.cancelAt = cancelAt;
    UpdateOptions options;
    options.progressDelayMs = 0;
    options.threads = 4;
    options.onProgressShownForTesting = [&](QProgressDialog& dialog) { store.dialog = &dialog; };
    m_dialogs.requests.clear();
    m_dialogs.confirmAnswers = {true};
    m_edit.setPlainText(QStringLiteral("kept"));
    updateFileTags(filesQ(), names, *m_tree, &m_edit, store, m_dialogs, options);
    EXPECT_GE(store.writes(), cancelAt);
    EXPECT_EQ(store.log.back(), "rollback");
    EXPECT_EQ(records(), before);
    EXPECT_EQ(m_edit.toPlainText(), "kept");
    EXPECT_TRUE(m_dialogs.notices().isEmpty());
  }
  // Nothing of the cancelled batches is left open: the same update goes through afterwards.
  m_dialogs.confirmAnswers = {true};
  UpdateOptions options;
  options.threads = 4;
  updateFileTags(filesQ(), names, *m_tree, &m_edit, *m_store, m_dialogs, options);
  EXPECT_EQ(records(), expected);
}

TEST_F(UpdateTagsTest, CancelInTheProgressDialogWritesNothing) {
  QStringList names;
  for (int i = 0; i < 200; ++i) {
    makeFile("f" + std::to_string(i), std::to_string(i));
    names.push_back(QStringLiteral("f%1").arg(i));
  }
  m_dialogs.confirmAnswers = {true};
  m_edit.setPlainText(QStringLiteral("kept"));
  UpdateOptions options;
  options.progressDelayMs = 0;
  int shown = 0;
  options.onProgressShownForTesting = [&](QProgressDialog& dialog) {
    ++shown;
    // Not modal, so that a close of the window is never dropped.
    EXPECT_EQ(dialog.windowModality(), Qt::NonModal);
    dialog.cancel();
  };
  updateFileTags(filesQ(), names, *m_tree, &m_edit, *m_store, m_dialogs, options);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(m_edit.toPlainText(), "kept");
  EXPECT_TRUE(m_dialogs.notices().isEmpty());
}

}  // namespace
}  // namespace mirovane::tagging
