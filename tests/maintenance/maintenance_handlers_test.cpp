/*
 * Drives the handlers that clear, export and import the two tag tables, then checks the messages
 * shown, the stored records, the tag tree and the text files. Filled gives most tests their
 * starting state: a test queues its answers in dialogs.confirmAnswers before the call and reads
 * confirmations() and notices() after it. Tests that expect no change copy the records or the tree
 * first and compare with that copy. Export and import meet through a text file under the program
 * directory, so an import test has to put one there first. ScriptedProgress replaces the progress
 * dialog where a test must cancel or count stages.
 */
#include "maintenance/qt/maintenance_handlers.h"

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTreeView>

#include "tags/qt/tag_table.h"
#include "tags/qt/tag_tree.h"
#include "tests/maintenance/bad_files.h"
#include "tests/support/fake_dialogs.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/gbk.h"
#include "tests/support/store_fixture.h"

namespace mirovane::maintenance {
namespace {

using testing::BadFile;
using testing::FakeDialogs;
using testing::gbk;
using testing::readFile;
using testing::Records;
using testing::StoreFixture;
using testing::writeFile;

// The expected messages are UTF-8 literals compared as QString, while tag and path texts in files
// and tree are GBK and go through gbk() instead. Mixing the two helpers up makes Chinese text
// compare unequal.
QString u(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// The window state the maintenance buttons live beside: tag tree, edit box, result list.
struct Window {
  // Declared before tree, which keeps working on this widget: members are built in this order and
  // destroyed in reverse, so the view outlives the TagTree that was given its address.
  QTreeView treeWidget;
  TagTree tree{&treeWidget};
  QPlainTextEdit editBox;
  QListWidget results;

  Window() {
    editBox.setPlainText(u("旅行+家人+"));
    for (const char* path : {"/mnt/d/a.jpg", "/mnt/d/b.jpg"}) {
      // Passing the list as parent appends the item and hands its ownership to the list, so
      // nothing here deletes it.
      auto* item = new QListWidgetItem(u(path), &results);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Checked);
    }
  }

  // (parent index, GBK text) of every tree item in index order.
  std::vector<std::pair<int, std::string>> treeItems() const {
    // A plain value copy, so it can be taken before a handler runs and compared afterwards even if
    // the tree was rebuilt in between.
    std::vector<std::pair<int, std::string>> out;
    for (int i = 0; i < tree.itemCount(); ++i)
      out.emplace_back(tree.parentOf(i), tree.textOf(i));
    return out;
  }
  // Folds text and check mark into one string, so one comparison covers both: a checked a.jpg
  // gives "/mnt/d/a.jpg+", an unchecked one "/mnt/d/a.jpg-".
  QStringList resultItems() const {
    QStringList out;
    for (int i = 0; i < results.count(); ++i)
      out << results.item(i)->text() + (results.item(i)->checkState() == Qt::Checked ? "+" : "-");
    return out;
  }
};

// Both tables filled with texts that need quoting, the tree loaded from the tag table.
struct Filled : StoreFixture {
  Window window;
  FakeDialogs dialogs;

  Filled() {
    // Tags 1 and 2 hang under tag 0, and tag 3 is a second root with an empty text. The comma in
    // tag 2, the quotes in the second path and the line break in the third are there to upset an
    // export that writes values bare. Several tests rely on these counts: 4 tags and 3 file
    // records.
    addTag(-1, 0, "照片");
    addTag(0, 1, "旅行");
    addTag(0, 2, "a,b");
    addTag(-1, 3, "");
    addFileTag("0123456789abcdef0123456789abcdef", "/mnt/d/照片/a,b.jpg", "旅行+");
    addFileTag("fedcba9876543210fedcba9876543210", "/mnt/d/say \"hi\".txt", "");
    addFileTag("11111111111111111111111111111111", "/mnt/e/two\r\nlines", "照片+a,b+");
    // The tree is loaded after the tags are stored, so at the start of each test it shows just
    // what the tag table holds.
    window.tree.clear();
    loadTagTree(window.tree, *store);
  }

  // Picks the handler for a target so that one test body can serve both tables. The tag import
  // alone gets the tree, since the file-tag import has no tree to refill. No progress factory is
  // passed, so the handlers use their default.
  void importFor(ImportTarget target) {
    if (target == ImportTarget::Tags)
      importTagTable(*store, dialogs, programDir(), window.tree);
    else
      importFileTagTable(*store, dialogs, programDir());
  }
};

// One row per clear button: the handler, the table it must empty, the table it must leave alone
// and the exact wording of its two messages. The two rows swap cleared and kept, so a handler
// wired to the wrong table fails both checks.
struct ClearCase {
  const char* name;
  void (*clear)(TableStore&, Dialogs&);
  const char* cleared;
  const char* kept;
  const char* question;
  const char* notice;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of ClearCase. Without it a failure would show the raw bytes of the struct.
void PrintTo(const ClearCase& c, std::ostream* os) {
  *os << c.name;
}

const ClearCase kClearCases[] = {
    {"TagTable", clearTagTable, schema::kTagTable, schema::kFileTagTable,
     "您确定要清空标签数据库？", "标签数据库已经清空！"},
    {"FileTagTable", clearFileTagTable, schema::kFileTagTable, schema::kTagTable,
     "您确定要清空文件标签数据库？", "文件标签数据库已经清空！"},
};

class ClearTest : public ::testing::TestWithParam<ClearCase> {};

TEST_P(ClearTest, OkEmptiesOnlyThatTableAndLeavesTheWindowAsItWas) {
  const ClearCase& c = GetParam();
  Filled fx;
  // Taken before the clear. The tree and the result list are compared with these copies to show
  // that emptying a table does not reach into the window.
  const auto tree = fx.window.treeItems();
  const auto results = fx.window.resultItems();
  const Records kept = fx.records(c.kept);
  fx.dialogs.confirmAnswers = {true};

  c.clear(*fx.store, fx.dialogs);

  EXPECT_EQ(fx.dialogs.confirmations(), QStringList{u(c.question)});
  EXPECT_EQ(fx.dialogs.notices(), QStringList{u(c.notice)});
  EXPECT_TRUE(fx.records(c.cleared).empty());
  EXPECT_EQ(fx.records(c.kept), kept);
  EXPECT_EQ(fx.window.treeItems(), tree);
  EXPECT_EQ(fx.window.editBox.toPlainText(), u("旅行+家人+"));
  EXPECT_EQ(fx.window.resultItems(), results);
}

TEST_P(ClearTest, CancelChangesNothingAndSaysNothingMore) {
  const ClearCase& c = GetParam();
  Filled fx;
  const Records cleared = fx.records(c.cleared);
  fx.dialogs.confirmAnswers = {false};

  c.clear(*fx.store, fx.dialogs);

  // Counts questions and notices together: the single request is the question, so no notice may
  // follow a refusal.
  EXPECT_EQ(fx.dialogs.requests.size(), 1u);
  EXPECT_EQ(fx.records(c.cleared), cleared);
}

TEST_P(ClearTest, FailureIsNotReportedAsDone) {
  const ClearCase& c = GetParam();
  // This test skips Filled on purpose: its store has tables open, and the clear would succeed. The
  // answer is still yes, so the handler gets past the question and has to deal with the failing
  // store.
  auto store = makeSqliteTableStore();  // no table open: nothing can be cleared
  FakeDialogs dialogs;
  dialogs.confirmAnswers = {true};

  c.clear(*store, dialogs);

  ASSERT_EQ(dialogs.notices().size(), 1);
  // Both checks are needed: the notice must differ from the success text and must also say that
  // clearing failed.
  EXPECT_NE(dialogs.notices()[0], u(c.notice));
  EXPECT_TRUE(dialogs.notices()[0].contains(u("清空失败")));
}

// The name function turns a case into the last part of the test name, as in TagTable. GoogleTest
// accepts letters, digits and underscores there and needs the names to be unique, so a new row
// must keep to that.
INSTANTIATE_TEST_SUITE_P(Buttons, ClearTest, ::testing::ValuesIn(kClearCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The tree is the working copy: a save after clearing puts every tag it shows back.
TEST(ClearTagTableTest, SavingTheTreeAfterwardsRestoresTheTags) {
  Filled fx;
  const Records tags = fx.records(schema::kTagTable);
  fx.dialogs.confirmAnswers = {true};
  clearTagTable(*fx.store, fx.dialogs);
  // Guards the final comparison: had the clear done nothing, the tags would still be there and the
  // save would seem to have restored them.
  ASSERT_TRUE(fx.records(schema::kTagTable).empty());

  ASSERT_TRUE(saveTagTree(fx.window.tree, *fx.store));

  EXPECT_EQ(fx.records(schema::kTagTable), tags);
}

// The handlers receive a directory and choose the file name themselves, so file holds the name the
// test expects to find afterwards.
struct ExportCase {
  const char* name;
  void (*exportFn)(TableStore&, Dialogs&, const std::string&);
  const char* file;
};

void PrintTo(const ExportCase& c, std::ostream* os) {
  *os << c.name;
}

const ExportCase kExportCases[] = {
    {"TagTable", exportTagTable, "taglist.txt"},
    {"FileTagTable", exportFileTagTable, "filetag.txt"},
};

class ExportHandlerTest : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportHandlerTest, WritesTheFileAndSaysSo) {
  const ExportCase& c = GetParam();
  Filled fx;

  c.exportFn(*fx.store, fx.dialogs, fx.programDir());

  EXPECT_EQ(fx.dialogs.notices(), QStringList{u("数据库已写出，请查看相应TXT文件。")});
  // Checks no more than that something was written; the contents are covered by the round trip
  // further down.
  EXPECT_FALSE(readFile(fx.dataFile(c.file)).empty());
}

TEST_P(ExportHandlerTest, TargetThatCannotBeCreatedIsReported) {
  const ExportCase& c = GetParam();
  Filled fx;
  // A directory under the name of the target makes opening it as a file for writing fail, whatever
  // rights the test runs with.
  std::filesystem::create_directory(fx.dataFile(c.file));

  c.exportFn(*fx.store, fx.dialogs, fx.programDir());

  EXPECT_EQ(fx.dialogs.notices(), QStringList{u("TXT文件创建或打开失败！")});
}

TEST_P(ExportHandlerTest, FailedWriteIsReportedAndKeepsTheOldFile) {
  const ExportCase& c = GetParam();
  Filled fx;
  // Five bytes that no export would produce, so the comparison at the end tells an untouched file
  // from a rewritten or shortened one.
  const std::string old = "old\r\n";
  ASSERT_TRUE(writeFile(fx.dataFile(c.file), old));

  {
    // Caps file size at 16 bytes, less than the export needs, so the target can be opened but the
    // write fails part way. The block ends the limit before the checks, which read files and may
    // have to write test output themselves.
    testing::FileSizeLimit limit(16);
    c.exportFn(*fx.store, fx.dialogs, fx.programDir());
  }

  ASSERT_EQ(fx.dialogs.notices().size(), 1);
  EXPECT_TRUE(fx.dialogs.notices()[0].startsWith(u("TXT文件写入失败")));
  EXPECT_EQ(readFile(fx.dataFile(c.file)), old);
}

INSTANTIATE_TEST_SUITE_P(Buttons, ExportHandlerTest, ::testing::ValuesIn(kExportCases),
                         [](const auto& info) { return std::string(info.param.name); });

class BadFileImportTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFileImportTest, IsRefusedWithItsLineAndChangesNothing) {
  const BadFile& bad = GetParam();
  Filled fx;
  const Records tags = fx.records(schema::kTagTable);
  const Records fileTags = fx.records(schema::kFileTagTable);
  const auto tree = fx.window.treeItems();
  const std::string path = fx.dataFile(std::string(tableNameOf(bad.target)) + ".txt");
  ASSERT_TRUE(testing::setUp(bad, path));
  // Queues a yes although no question is expected: if the handler did ask, the import would go
  // ahead and the record checks would fail as well.
  fx.dialogs.confirmAnswers = {true};

  fx.importFor(bad.target);

  EXPECT_TRUE(fx.dialogs.confirmations().isEmpty());
  ASSERT_EQ(fx.dialogs.notices().size(), 1);
  const QString message = fx.dialogs.notices()[0];
  EXPECT_TRUE(message.contains(QString::fromStdString(path))) << message.toStdString();
  EXPECT_TRUE(message.endsWith(u("未导入任何数据。"))) << message.toStdString();
  // Faults that belong to no particular line carry a line of 0 or less, and for those the message
  // is not searched for a line number.
  if (bad.line > 0) {
    EXPECT_TRUE(message.contains(u("第 %1 行").arg(bad.line))) << message.toStdString();
  }
  EXPECT_EQ(fx.records(schema::kTagTable), tags);
  EXPECT_EQ(fx.records(schema::kFileTagTable), fileTags);
  EXPECT_EQ(fx.window.treeItems(), tree);
}

INSTANTIATE_TEST_SUITE_P(Faults, BadFileImportTest, ::testing::ValuesIn(testing::badFiles()),
                         [](const auto& info) { return info.param.name; });

// Exports both tables, clears them, imports the files and exports again. Comparing records shows
// that nothing is lost on the way through text, and comparing the bytes of both exports shows that
// quoting gives the same result a second time.
TEST(ImportHandlerTest, RoundTripGivesTheSameFilesAndTables) {
  Filled fx;
  const Records tags = fx.records(schema::kTagTable);
  const Records fileTags = fx.records(schema::kFileTagTable);
  const auto tree = fx.window.treeItems();
  exportTagTable(*fx.store, fx.dialogs, fx.programDir());
  exportFileTagTable(*fx.store, fx.dialogs, fx.programDir());
  const std::string tagText = readFile(fx.dataFile("taglist.txt"));
  const std::string fileTagText = readFile(fx.dataFile("filetag.txt"));
  // Four answers, used in order: two for the clears and two for the imports.
  fx.dialogs.confirmAnswers = {true, true, true, true};
  clearTagTable(*fx.store, fx.dialogs);
  clearFileTagTable(*fx.store, fx.dialogs);
  // A tag added since the last save is replaced by the import.
  fx.window.tree.addItem(-1, gbk("未保存"));

  importTagTable(*fx.store, fx.dialogs, fx.programDir(), fx.window.tree);
  importFileTagTable(*fx.store, fx.dialogs, fx.programDir());

  EXPECT_EQ(fx.records(schema::kTagTable), tags);
  EXPECT_EQ(fx.records(schema::kFileTagTable), fileTags);
  EXPECT_EQ(fx.window.treeItems(), tree);
  // The first files are removed so that the later comparison cannot succeed on leftovers when the
  // second export writes nothing.
  std::filesystem::remove(fx.dataFile("taglist.txt"));
  std::filesystem::remove(fx.dataFile("filetag.txt"));
  exportTagTable(*fx.store, fx.dialogs, fx.programDir());
  exportFileTagTable(*fx.store, fx.dialogs, fx.programDir());
  EXPECT_EQ(readFile(fx.dataFile("taglist.txt")), tagText);
  EXPECT_EQ(readFile(fx.dataFile("filetag.txt")), fileTagText);
  // Notices 0 to 3 come from the two exports and two clears, so the import results are numbers 4
  // and 5. The file table was empty by then, hence 3 new records and none updated.
  EXPECT_EQ(
      fx.dialogs.notices().mid(4, 2),
      (QStringList{
          u("标签库已导入，共 4 个标签。"),
          u("文件标签库已导入：新增 3 条，更新已有记录 0 条，已有记录 0 条标签相同未改动。")}));
}

TEST(ImportHandlerTest, ConfirmationNamesTheFileAndWarnsAboutUnsavedTags) {
  Filled fx;
  exportTagTable(*fx.store, fx.dialogs, fx.programDir());

  importTagTable(*fx.store, fx.dialogs, fx.programDir(), fx.window.tree);

  ASSERT_EQ(fx.dialogs.confirmations().size(), 1);
  const QString question = fx.dialogs.confirmations()[0];
  EXPECT_TRUE(question.contains(QString::fromStdString(fx.dataFile("taglist.txt"))));
  EXPECT_TRUE(question.contains(u("尚未保存的标签")));
  // The same tree comes back: no stored tag string loses a tag.
  EXPECT_FALSE(question.contains(u("没有的标签"))) << question.toStdString();
}

// A new tree without tags that stored tag strings use says so before anything changes: how many
// records, and the tags, each named once.
TEST(ImportHandlerTest, ConfirmationCountsRecordsWhoseTagsTheNewTreeLacks) {
  Filled fx;
  ASSERT_TRUE(writeFile(fx.dataFile("taglist.txt"),
                        testing::kTagHeader + "-1,0,X\r\n-1,1," + gbk("照片") + "\r\n"));
  // With this record three of four lack a tag in the new tree of X and 照片: "旅行+" and "旅行+照片+" miss
  // 旅行, and "照片+a,b+" misses "a,b". The record with an empty tag string does not count. 旅行 is
  // missing twice but is named once in the question.
  fx.addFileTag("22222222222222222222222222222222", "/mnt/f/c.jpg", "旅行+照片+");
  const Records tags = fx.records(schema::kTagTable);
  const Records fileTags = fx.records(schema::kFileTagTable);
  fx.dialogs.confirmAnswers = {false};

  importTagTable(*fx.store, fx.dialogs, fx.programDir(), fx.window.tree);

  ASSERT_EQ(fx.dialogs.confirmations().size(), 1);
  const QString question = fx.dialogs.confirmations()[0];
  EXPECT_TRUE(question.contains(u("有 3 条记录用到了新标签树中没有的标签（如 “旅行”、“a,b”）")))
      << question.toStdString();
  EXPECT_EQ(fx.records(schema::kTagTable), tags);
  EXPECT_EQ(fx.records(schema::kFileTagTable), fileTags);
}

// Writes the smallest useful file for a target: two tags, Y under X, or a single file record whose
// hash is not in Filled. ASSERT_TRUE needs a void function and leaves just this helper, so a
// caller carries on after a failed write.
void writeSmallImport(const Filled& fx, ImportTarget target) {
  const std::string path = fx.dataFile(std::string(tableNameOf(target)) + ".txt");
  ASSERT_TRUE(writeFile(
      path, target == ImportTarget::Tags
                ? testing::kTagHeader + "-1,0,X\r\n0,1,Y\r\n"
                : testing::kFileTagHeader + "22222222222222222222222222222222,/x,X+\r\n"));
}

TEST(ImportHandlerTest, CancelAtTheQuestionChangesNothing) {
  for (ImportTarget target : {ImportTarget::Tags, ImportTarget::FileTags}) {
    SCOPED_TRACE(tableNameOf(target));
    Filled fx;
    writeSmallImport(fx, target);
    const Records tags = fx.records(schema::kTagTable);
    const Records fileTags = fx.records(schema::kFileTagTable);
    const auto tree = fx.window.treeItems();
    fx.dialogs.confirmAnswers = {false};

    fx.importFor(target);

    EXPECT_EQ(fx.dialogs.confirmations().size(), 1);
    EXPECT_TRUE(fx.dialogs.notices().isEmpty());
    EXPECT_EQ(fx.records(schema::kTagTable), tags);
    EXPECT_EQ(fx.records(schema::kFileTagTable), fileTags);
    EXPECT_EQ(fx.window.treeItems(), tree);
  }
}

// Stands in for the progress dialog: records what it is told and presses Cancel on the n-th
// update of a stage.
struct ScriptedProgress {
  ImportStage cancelStage = ImportStage::Writing;
  int cancelOnUpdate = -1;  // -1: never
  // Counts updates of cancelStage alone; other stages pass without being counted.
  int updates = 0;
  int views = 0;
  bool finished = false;

  ImportProgressFactory factory() {
    struct View : ImportProgressView {
      ScriptedProgress* script;
      explicit View(ScriptedProgress* s) : script(s) {}
      bool update(ImportStage stage, std::uint64_t, std::uint64_t) override {
        if (stage != script->cancelStage)
          return true;
        // Compares the old count and then raises it, so numbering starts at 0. With cancelOnUpdate
        // 2 the calls return true, true, false and updates ends at 3. With -1 no count matches and
        // the import runs through.
        return script->updates++ != script->cancelOnUpdate;
      }
      bool finishing(std::uint64_t, std::uint64_t) override {
        // Shows that the import got as far as its finishing step; a cancelled write has to leave
        // this false.
        script->finished = true;
        return true;
      }
    };
    return [this] {
      ++views;
      return std::make_unique<View>(this);
    };
  }
};

// Builds a chain in which each tag is the child of the one before: "-1,0,t", "0,1,t", "1,2,t" and
// so on. The parent of tag i is therefore i - 1, which the tree test uses as its expected value.
std::string bigTagFile(int count) {
  std::string out = testing::kTagHeader;
  for (int i = 0; i < count; ++i)
    out += std::to_string(i == 0 ? -1 : i - 1) + "," + std::to_string(i) + ",t\r\n";
  return out;
}

TEST(ImportHandlerTest, CancelWhileWritingLeavesTablesAndTreeAsTheyWere) {
  for (ImportTarget target : {ImportTarget::Tags, ImportTarget::FileTags}) {
    SCOPED_TRACE(tableNameOf(target));
    Filled fx;
    std::string bytes;
    if (target == ImportTarget::Tags) {
      // 40000 records are enough for the writing stage to report at least three times, which the
      // cancel below depends on.
      bytes = bigTagFile(40000);
    } else {
      bytes = testing::kFileTagHeader;
      // Room for 32 hexadecimal digits and the terminating zero. Counting up from 7 gives each
      // record a hash of its own, so none of them merge.
      char hash[33];
      for (int i = 0; i < 40000; ++i) {
        std::snprintf(hash, sizeof hash, "%032x", i + 7);
        bytes += std::string(hash) + ",/p" + std::to_string(i) + ",t+\r\n";
      }
    }
    ASSERT_TRUE(writeFile(fx.dataFile(std::string(tableNameOf(target)) + ".txt"), bytes));
    const Records tags = fx.records(schema::kTagTable);
    const Records fileTags = fx.records(schema::kFileTagTable);
    const auto tree = fx.window.treeItems();
    // The question comes before the writing stage, so it has to be answered with yes for the
    // cancel to be reached.
    fx.dialogs.confirmAnswers = {true};
    ScriptedProgress script;
    script.cancelOnUpdate = 2;  // after some records are written in the open transaction

    if (target == ImportTarget::Tags)
      importTagTable(*fx.store, fx.dialogs, fx.programDir(), fx.window.tree, script.factory());
    else
      importFileTagTable(*fx.store, fx.dialogs, fx.programDir(), script.factory());

    // Three updates mean that the import stopped at the refused one and did not report writing
    // again.
    EXPECT_EQ(script.updates, 3);
    EXPECT_FALSE(script.finished);
    ASSERT_EQ(fx.dialogs.notices().size(), 1);
    EXPECT_TRUE(fx.dialogs.notices()[0].startsWith(u("导入已取消")))
        << fx.dialogs.notices()[0].toStdString();
    EXPECT_EQ(fx.records(schema::kTagTable), tags);
    EXPECT_EQ(fx.records(schema::kFileTagTable), fileTags);
    EXPECT_EQ(fx.window.treeItems(), tree);
  }
}

TEST(ImportHandlerTest, CancelWhileCheckingAsksNothing) {
  Filled fx;
  ASSERT_TRUE(writeFile(fx.dataFile("taglist.txt"), bigTagFile(1000)));
  const auto tree = fx.window.treeItems();
  ScriptedProgress script;
  script.cancelStage = ImportStage::Checking;
  // Refuses the very first checking update. The check runs before the question, so no answer is
  // queued and none may be asked for.
  script.cancelOnUpdate = 0;

  importTagTable(*fx.store, fx.dialogs, fx.programDir(), fx.window.tree, script.factory());

  EXPECT_TRUE(fx.dialogs.confirmations().isEmpty());
  EXPECT_EQ(fx.dialogs.notices(), QStringList{u("导入已取消，未导入任何数据。")});
  EXPECT_EQ(fx.window.treeItems(), tree);
}

TEST(ImportHandlerTest, ImportedTagsAreShownInTheTree) {
  Filled fx;
  ASSERT_TRUE(writeFile(fx.dataFile("taglist.txt"), bigTagFile(50)));
  fx.dialogs.confirmAnswers = {true};
  ScriptedProgress script;

  importTagTable(*fx.store, fx.dialogs, fx.programDir(), fx.window.tree, script.factory());

  EXPECT_TRUE(script.finished);
  EXPECT_EQ(script.views, 2);  // one for reading and checking, one for writing
  ASSERT_EQ(fx.window.tree.itemCount(), 50);
  // Tag 0 is expected to have parent -1 and each later tag the one before it, so a lost level or a
  // changed order shows up here.
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(fx.window.tree.parentOf(i), i - 1);
  EXPECT_EQ(fx.dialogs.notices(), QStringList{u("标签库已导入，共 50 个标签。")});
}

// Two of the four lines carry hashes already in Filled, with tags that differ from the stored
// ones, so both count as updated. The other two count as new, the one with an empty hash included.
// The table grows from 3 to 5.
TEST(ImportHandlerTest, MergeReportsTheCounts) {
  Filled fx;
  ASSERT_TRUE(writeFile(fx.dataFile("filetag.txt"),
                        testing::kFileTagHeader + "0123456789abcdef0123456789abcdef,/moved,X+\r\n"
                                                  "22222222222222222222222222222222,/new,Y+\r\n"
                                                  ",/unreadable,Z+\r\n"
                                                  "fedcba9876543210fedcba9876543210,/p,W+\r\n"));
  fx.dialogs.confirmAnswers = {true};

  importFileTagTable(*fx.store, fx.dialogs, fx.programDir());

  EXPECT_EQ(fx.dialogs.notices(),
            QStringList{u(
                "文件标签库已导入：新增 2 条，更新已有记录 2 条，已有记录 0 条标签相同未改动。")});
  EXPECT_EQ(fx.records(schema::kFileTagTable).size(), 5u);
}

// The real dialog never blocks: a quick import finishes without it being shown.
TEST(ImportHandlerTest, ProgressDialogStaysHiddenForAQuickImport) {
  Filled fx;
  // No progress factory is passed below, so this import runs with the default progress view.
  writeSmallImport(fx, ImportTarget::Tags);
  fx.dialogs.confirmAnswers = {true};

  importTagTable(*fx.store, fx.dialogs, fx.programDir(), fx.window.tree);

  EXPECT_EQ(fx.window.tree.itemCount(), 2);
  EXPECT_EQ(fx.dialogs.notices(), QStringList{u("标签库已导入，共 2 个标签。")});
}

}  // namespace
}  // namespace mirovane::maintenance
