// The result list commands on real files and a real table.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QFont>

#include "library/schema.h"
#include "messages/store_messages.h"
#include "tagging/qt/result_list.h"
#include "tagging/qt/tag_search.h"
#include "tests/support/failing_store.h"
#include "tests/support/file_system_seams.h"
#include "tests/tagging/tagging_fixture.h"

namespace mirovane::tagging {
namespace {

using mirovane::testing::FakeDialogs;
using mirovane::testing::readFile;
using testing::FileTagRecord;
using testing::gbk;
using testing::TaggingTest;

const QString kPrompt = QStringLiteral("请指定要复制到的目标文件夹：");

// The notice of a failed move: the fixed text, then the file and why.
QString failedMove(const std::string& path, files::FileError error) {
  return QStringLiteral("移动文件失败！\n") + QString::fromStdString(path) + QStringLiteral("：") +
         QString::fromUtf8(fileErrorText(error));
}

class ResultListTest : public TaggingTest {
 protected:
  void SetUp() override {
    TaggingTest::SetUp();
    m_target = m_dir.file("target");
    std::filesystem::create_directory(m_target);
  }
  // A result item for a file (made when content is given), ticked or not.
  int item(const std::string& path, bool ticked) {
    // The path goes in as GBK bytes, the form recordsWithPaths gives the records, so that a
    // command can match an item to its record. No record key is passed here.
    const int row = appendResult(&m_results, gbk(path));
    m_results.setTicked(row, ticked);
    return row;
  }
  QStringList texts() {
    QStringList out;
    for (int i = 0; i < m_results.count(); ++i)
      out << m_results.text(i);
    return out;
  }
  std::vector<FileTagRecord> recordsWithPaths(const std::vector<std::string>& paths) {
    std::vector<FileTagRecord> out;
    // Each hash is 32 copies of one letter chosen by position, 'a' for the first path and 'b' for
    // the second. A test can state the table after a move by building the list again with one path
    // replaced, as the hash at that position stays the same. The letters last for 26 paths.
    for (size_t i = 0; i < paths.size(); ++i)
      out.push_back({std::string(32, char('a' + i)), gbk(paths[i]), "t+"});
    return out;
  }
  void addRecords(const std::vector<FileTagRecord>& rs) {
    for (const auto& r : rs)
      addRecord(r);
  }
  std::string m_target;
};

TEST_F(ResultListTest, CopyPutsTickedFilesIntoTheFolderReplacingWhatIsThere) {
  const std::string a = makeFile("a.txt", "A");
  const std::string b = makeFile("b.txt", "B");
  const std::string c = makeFile("报告.txt", "C");
  ASSERT_TRUE(mirovane::testing::writeFile(m_target + "/a.txt", "old A"));
  item(a, true);
  item(b, false);
  item(c, true);
  // c gets no record: copying goes by the item, so a file without one is copied too.
  const auto table = recordsWithPaths({a, b});
  addRecords(table);
  m_dialogs.folderAnswers = {QString::fromStdString(m_target) + "/"};
  copyTickedFiles(&m_results, *m_store, m_dialogs);
  EXPECT_EQ(readFile(m_target + "/a.txt"), "A");
  EXPECT_FALSE(std::filesystem::exists(m_target + "/b.txt"));
  EXPECT_EQ(readFile(m_target + "/报告.txt"), "C");
  EXPECT_EQ(readFile(a), "A");
  EXPECT_EQ(m_dialogs.texts(FakeDialogs::Kind::PickFolder), QStringList{kPrompt});
  EXPECT_EQ(m_dialogs.notices(), QStringList{QStringLiteral("复制完毕！")});
  // Copying leaves the table, the list and the ticks as they were.
  EXPECT_EQ(records(), table);
  EXPECT_EQ(m_results.count(), 3);
  EXPECT_TRUE(m_results.isTicked(0));
}

TEST_F(ResultListTest, CopyOntoItselfIsSkippedAndFailuresAreNamed) {
  const std::string a = makeFile("a.txt", "keep me");
  item(a, true);
  item(files() + "/gone.txt", true);
  // The picked folder is the one the files are already in, so a.txt would be copied onto itself.
  // Opening it as a target would empty it before it was read, hence the skip. A skip is not
  // reported as a failure; only gone.txt is named.
  m_dialogs.folderAnswers = {filesQ()};
  copyTickedFiles(&m_results, *m_store, m_dialogs);
  EXPECT_EQ(readFile(a), "keep me");
  EXPECT_EQ(
      m_dialogs.notices(),
      QStringList{QStringLiteral("复制完毕，但以下文件未能复制：\n") + filesQ() + "/gone.txt：" +
                  QString::fromUtf8(fileErrorText(files::FileError::Missing))});
}

TEST_F(ResultListTest, CommandsWithNothingTickedOrNoFolder) {
  const std::string a = makeFile("a.txt", "A");
  item(a, false);
  addRecords(recordsWithPaths({a}));
  const QString none = QStringLiteral("请至少选择一个文件！");
  copyTickedFiles(&m_results, *m_store, m_dialogs);
  moveTickedFiles(&m_results, *m_store, m_dialogs);
  forgetTickedFiles(&m_results, *m_store, m_dialogs);
  // The ticks are checked before a folder is asked for, so the picker stays unopened. Forget has
  // its own wording, 勾选 where copy and move say 选择.
  EXPECT_EQ(m_dialogs.notices(), (QStringList{none, none, QStringLiteral("请至少勾选一个文件！")}));
  EXPECT_TRUE(m_dialogs.texts(FakeDialogs::Kind::PickFolder).isEmpty());

  // A cancelled folder picker ends copy and move without a message.
  m_dialogs.requests.clear();
  m_results.setTicked(0, true);
  copyTickedFiles(&m_results, *m_store, m_dialogs);
  moveTickedFiles(&m_results, *m_store, m_dialogs);
  EXPECT_EQ(m_dialogs.texts(FakeDialogs::Kind::PickFolder), (QStringList{kPrompt, kPrompt}));
  EXPECT_TRUE(m_dialogs.notices().isEmpty());
  EXPECT_EQ(readFile(a), "A");
  EXPECT_EQ(texts(), QStringList{QString::fromStdString(a)});
}

// One way of running the move tests. The name ends the test's name, so it must be unique and made
// of letters, digits and underscores, as GoogleTest requires.
struct MoveCase {
  const char* name;
  bool crossDevice;
};

// Runs each TEST_P below over both file systems. A rename cannot cross from one file system to
// another, so a move there has to copy the file and then remove the source; the tests demand the
// same outcome either way.
class MoveTest : public ResultListTest, public ::testing::WithParamInterface<MoveCase> {
 protected:
  files::FileSystem& ops() {
    return GetParam().crossDevice ? static_cast<files::FileSystem&>(m_cross)
                                  : files::systemFileSystem();
  }
  mirovane::testing::CrossDeviceFileSystem m_cross;
};

TEST_P(MoveTest, MovesFilesAndRewritesRecordsAndItems) {
  const std::string a = makeFile("a.txt", "A");
  const std::string b = makeFile("b.txt", "B");
  const std::string c = makeFile("c.txt", "C");
  item(a, true);
  item(b, false);
  item(c, true);
  addRecords(recordsWithPaths({b, a}));  // c has no record: it is moved all the same
  m_dialogs.folderAnswers = {QString::fromStdString(m_target)};
  moveTickedFiles(&m_results, *m_store, m_dialogs, ops());
  EXPECT_EQ(readFile(m_target + "/a.txt"), "A");
  EXPECT_EQ(readFile(m_target + "/c.txt"), "C");
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_FALSE(std::filesystem::exists(c));
  EXPECT_EQ(readFile(b), "B");
  // a's record is rewritten where it stands: still second, still with the hash made of 'b', only
  // its path changed.
  EXPECT_EQ(records(), recordsWithPaths({b, m_target + "/a.txt"}));
  EXPECT_EQ(texts(),
            (QStringList{QString::fromStdString(m_target + "/a.txt"), QString::fromStdString(b),
                         QString::fromStdString(m_target + "/c.txt")}));
  EXPECT_EQ(m_results.path(0), gbk(m_target + "/a.txt"));
  EXPECT_TRUE(m_results.isTicked(0));
  EXPECT_EQ(m_dialogs.notices(), QStringList{QStringLiteral("移动完毕！")});

  // A new search finds the record under its new path.
  addTag(-1, "t");
  // Both records hold "t+", so the tag t finds them in table order, b before a. c.txt has no
  // record and drops out of the list, though its file was moved.
  searchByTags(*m_tree, &m_results, *m_store, m_dialogs);
  EXPECT_EQ(texts(),
            (QStringList{QString::fromStdString(b), QString::fromStdString(m_target + "/a.txt")}));
}

TEST_P(MoveTest, FirstFailureEndsTheCommandWithoutReplacingAnything) {
  const std::string a = makeFile("a.txt", "A");
  const std::string b = makeFile("b.txt", "B");
  const std::string c = makeFile("c.txt", "C");
  // This takes the name b would move to. Copy replaces such a file, whereas move refuses with
  // TargetExists.
  ASSERT_TRUE(mirovane::testing::writeFile(m_target + "/b.txt", "there before"));
  item(a, true);
  item(b, true);
  item(c, true);
  addRecords(recordsWithPaths({a, b, c}));
  m_dialogs.folderAnswers = {QString::fromStdString(m_target)};
  moveTickedFiles(&m_results, *m_store, m_dialogs, ops());
  EXPECT_EQ(readFile(m_target + "/a.txt"), "A");
  EXPECT_EQ(readFile(m_target + "/b.txt"), "there before");
  EXPECT_EQ(readFile(b), "B");
  EXPECT_EQ(readFile(c), "C");
  // Nothing is undone: a was moved before b failed, so its file, record and item keep their new
  // place. c comes after the failure and is not tried, and the failure notice stands in place of
  // the closing message.
  EXPECT_EQ(records(), recordsWithPaths({m_target + "/a.txt", b, c}));
  EXPECT_EQ(texts(), (QStringList{QString::fromStdString(m_target + "/a.txt"),
                                  QString::fromStdString(b), QString::fromStdString(c)}));
  EXPECT_EQ(m_dialogs.notices(), QStringList{failedMove(b, files::FileError::TargetExists)});
}

TEST_P(MoveTest, TwoIdenticalItemsMoveOnceThenFail) {
  const std::string a = makeFile("a.txt", "A");
  item(a, true);
  item(a, true);
  addRecords(recordsWithPaths({a, a}));
  m_dialogs.folderAnswers = {QString::fromStdString(m_target)};
  moveTickedFiles(&m_results, *m_store, m_dialogs, ops());
  EXPECT_EQ(readFile(m_target + "/a.txt"), "A");
  // The first item moves the file and rewrites one record, not both. The second then finds no file
  // at the old path, so it fails as Missing and the second record keeps that path.
  EXPECT_EQ(records(), recordsWithPaths({m_target + "/a.txt", a}));
  EXPECT_EQ(m_dialogs.notices(), QStringList{failedMove(a, files::FileError::Missing)});
}

// The lambda supplies the last part of each name in place of an index number, as in
// MoveTest.TwoIdenticalItemsMoveOnceThenFail/AcrossFileSystems.
INSTANTIATE_TEST_SUITE_P(, MoveTest,
                         ::testing::Values(MoveCase{"SameFileSystem", false},
                                           MoveCase{"AcrossFileSystems", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResultListTest, AMoveWhoseNewPathWouldNotFitIsAFailedMove) {
  const std::string a = makeFile("a.txt", "A");
  const std::string b = makeFile("b.txt", "B");
  item(a, true);
  item(b, true);
  addRecords(recordsWithPaths({a, b}));
  // The folder itself fits; a file in it does not.
  std::string deep = m_target;
  // Lengths are counted in GBK bytes, two for each of these characters, so a round adds 5. The
  // loop ends once the folder plus the 6 bytes of "/a.txt" passes 200. Provided m_target starts at
  // 194 bytes or less, the folder ends up 195 to 199 bytes long and the file's path 201 to 205.
  while (gbk(deep).size() + std::string("/a.txt").size() <= 200)
    deep += "/目录";
  std::filesystem::create_directories(deep);
  m_dialogs.folderAnswers = {QString::fromStdString(deep)};
  moveTickedFiles(&m_results, *m_store, m_dialogs);
  EXPECT_EQ(readFile(a), "A");
  EXPECT_EQ(readFile(b), "B");
  // The length is checked before the file is moved: nothing reaches the folder, and source, record
  // and item stay as they were. b is not tried, since the first failure ends the command.
  EXPECT_TRUE(std::filesystem::is_empty(deep));
  EXPECT_EQ(records(), recordsWithPaths({a, b}));
  EXPECT_EQ(texts(), (QStringList{QString::fromStdString(a), QString::fromStdString(b)}));
  ASSERT_EQ(m_dialogs.notices().size(), 1);
  EXPECT_TRUE(m_dialogs.notices()[0].startsWith(QStringLiteral("移动文件失败！\n") +
                                                QString::fromStdString(a) + "："));
  EXPECT_TRUE(m_dialogs.notices()[0].contains(QStringLiteral("200 字节")));
}

TEST_F(ResultListTest, FoldersAndFifosAreNeverCopiedOrMoved) {
  const std::string folder = files() + "/folder";
  std::filesystem::create_directory(folder);
  ASSERT_TRUE(mirovane::testing::writeFile(folder + "/inside.txt", "x"));
  const std::string fifo = files() + "/fifo";
  // Opening a FIFO for reading normally blocks until some process opens it for writing. None does
  // here, so a command that opened it that way before checking its type would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  item(folder, true);
  item(fifo, true);
  m_dialogs.folderAnswers = {QString::fromStdString(m_target), QString::fromStdString(m_target)};
  copyTickedFiles(&m_results, *m_store, m_dialogs);
  moveTickedFiles(&m_results, *m_store, m_dialogs);
  EXPECT_TRUE(std::filesystem::is_empty(m_target));
  EXPECT_EQ(readFile(folder + "/inside.txt"), "x");
  const QString notRegular = QString::fromUtf8(fileErrorText(files::FileError::NotRegularFile));
  // Copy goes on past a failure and names both items in one notice; move stops at the first, so
  // its notice leaves out the FIFO.
  EXPECT_EQ(m_dialogs.notices(),
            (QStringList{QStringLiteral("复制完毕，但以下文件未能复制：\n") +
                             QString::fromStdString(folder) + "：" + notRegular + "\n" +
                             QString::fromStdString(fifo) + "：" + notRegular,
                         failedMove(folder, files::FileError::NotRegularFile)}));
}

// Whether another process can start writing to the table file now.
bool anotherProcessCanWrite(const std::string& table) {
  // The probe runs in a child because the POSIX record locks SQLite uses on Unix belong to a
  // process, so another process is what notices if they have gone. The child leaves with _exit so
  // that exit handlers and buffered output inherited from the test program are not run or written
  // twice.
  const pid_t child = ::fork();
  if (child == 0) {
    sqlite3* db = nullptr;
    // BEGIN IMMEDIATE asks for the write lock at once, where a plain BEGIN would put it off until
    // a statement needs it. With no busy timeout set, a lock held elsewhere makes it fail without
    // waiting.
    bool wrote = sqlite3_open_v2(table.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                 sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    ::_exit(wrote ? 0 : 1);  // no rollback needed: the process ends
  }
  int status = 0;
  // A fork that fails, or a child ended by a signal, counts as no.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST_F(ResultListTest, CopyingTheOpenTableKeepsTheStoresLocks) {
  const std::string table = fileTagTablePath(m_dir.path());
  addRecords(recordsWithPaths({"/x"}));
  item(table, true);
  ASSERT_TRUE(m_store->beginBatch());  // the store now holds its write lock
  // The baseline for the same check after the copies. The yes after commitBatch completes it: the
  // no came from the store's lock and not from a probe unable to open the table.
  ASSERT_FALSE(anotherProcessCanWrite(table));
  // Twice: the second copy reads through the descriptor the first one left parked.
  m_dialogs.folderAnswers = {QString::fromStdString(m_target), QString::fromStdString(m_target)};
  // Under POSIX, closing any descriptor of a file drops all record locks the process holds on that
  // file. A copy that opened the table, read it and closed it would take away the store's write
  // lock while the batch is open.
  copyTickedFiles(&m_results, *m_store, m_dialogs);
  const std::string firstCopy = readFile(m_target + "/filetag.edb");
  copyTickedFiles(&m_results, *m_store, m_dialogs);
  EXPECT_EQ(m_dialogs.notices(),
            (QStringList{QStringLiteral("复制完毕！"), QStringLiteral("复制完毕！")}));
  EXPECT_EQ(readFile(m_target + "/filetag.edb"), firstCopy);
  EXPECT_EQ(firstCopy, readFile(table));
  EXPECT_FALSE(anotherProcessCanWrite(table));
  ASSERT_TRUE(m_store->commitBatch());
  EXPECT_TRUE(anotherProcessCanWrite(table));
  // The copy is a whole table holding the record.
  auto other = makeSqliteTableStore();
  ASSERT_TRUE(other->openTable(m_target + "/filetag.edb"));
  EXPECT_EQ(other->recordCount(), 1);
}

TEST_F(ResultListTest, ForgetRemovesRecordsAndItemsButNoFile) {
  const std::string a = makeFile("a.txt", "A");
  const std::string b = makeFile("b.txt", "B");
  item(a, true);
  item(b, false);
  item(a, true);
  // An item without a record is no failure: it leaves the list with the others and without a
  // notice.
  item("/no/record", true);
  const auto table = recordsWithPaths({a, b, a});
  addRecords(table);

  m_dialogs.confirmAnswers = {false};
  // When declined, the command changes neither table nor list. The ticks stay too, and the second
  // run relies on them.
  forgetTickedFiles(&m_results, *m_store, m_dialogs);
  EXPECT_EQ(records(), table);
  EXPECT_EQ(m_results.count(), 4);

  m_dialogs.requests.clear();
  m_dialogs.confirmAnswers = {true};
  forgetTickedFiles(&m_results, *m_store, m_dialogs);
  EXPECT_EQ(m_dialogs.confirmations(), QStringList{QStringLiteral("您确定要删除当前勾选文件？")});
  // The two ticked items for a take both of its records with them, the first and the third, which
  // leaves table[1], the record for b.
  EXPECT_EQ(records(), std::vector<FileTagRecord>{table[1]});
  EXPECT_EQ(texts(), QStringList{QString::fromStdString(b)});
  EXPECT_TRUE(m_dialogs.notices().isEmpty());
  EXPECT_EQ(readFile(a), "A");
}

TEST_F(ResultListTest, ForgetWhoseWriteFailsForgetsNothing) {
  const std::string a = makeFile("a.txt", "A");
  const std::string b = makeFile("b.txt", "B");
  item(a, true);
  item(b, true);
  const auto table = recordsWithPaths({a, b});
  addRecords(table);
  // The writes: delete a, purge, delete b, purge.
  for (int failing : {1, 2, 3, 4}) {
    SCOPED_TRACE(failing);
    // Wraps the same real store with a fresh write count on each pass. The passes can share table
    // and list because a failed forget leaves the records, the items and their ticks in place.
    mirovane::testing::FailingStore store(*m_store);
    store.failWrite = failing;
    m_dialogs.requests.clear();
    m_dialogs.confirmAnswers = {true};
    forgetTickedFiles(&m_results, store, m_dialogs);
    EXPECT_EQ(store.writes(), failing);  // nothing written after the failure
    // When write 3 or 4 fails, a's record has already been deleted and purged. Finding the table
    // unchanged shows that the writes are undone together.
    EXPECT_EQ(records(), table);
    EXPECT_EQ(texts(), (QStringList{QString::fromStdString(a), QString::fromStdString(b)}));
    EXPECT_EQ(m_dialogs.notices(),
              QStringList{QStringLiteral("写入文件标签库失败，勾选文件均未删除。")});
  }
}

TEST_F(ResultListTest, AMovedFileWhoseRecordCannotBeRewrittenIsNamed) {
  const std::string a = makeFile("a.txt", "A");
  const std::string b = makeFile("b.txt", "B");
  item(a, true);
  item(b, true);
  addRecords(recordsWithPaths({a, b}));
  mirovane::testing::FailingStore store(*m_store);
  store.failWrite = 1;  // a's record
  m_dialogs.folderAnswers = {QString::fromStdString(m_target)};
  moveTickedFiles(&m_results, store, m_dialogs);
  EXPECT_EQ(readFile(m_target + "/a.txt"), "A");
  EXPECT_EQ(readFile(m_target + "/b.txt"), "B");
  // A failed record write neither brings the file back nor ends the command, unlike a failed move:
  // b is still moved and its record rewritten. a's record keeps the old path while its item shows
  // the new one.
  EXPECT_EQ(records(), recordsWithPaths({a, m_target + "/b.txt"}));
  EXPECT_EQ(texts(), (QStringList{QString::fromStdString(m_target + "/a.txt"),
                                  QString::fromStdString(m_target + "/b.txt")}));
  EXPECT_EQ(
      m_dialogs.notices(),
      (QStringList{QStringLiteral("移动完毕！"),
                   QStringLiteral("以下文件已移动，文件标签库中的路径将在下次启动时更新：\n") +
                       QString::fromStdString(m_target + "/a.txt")}));
}

// Records another program forgot or moved since the search: each command leaves those items
// out, marks them (their listed path kept for later commands) and says so in its closing
// notice; the other items are acted on.
TEST_F(ResultListTest, ItemsWhoseRecordsOthersForgotOrMovedAreMarkedAndLeftOut) {
  const std::string a = makeFile("a.txt", "A");
  const std::string b = makeFile("b.txt", "B");
  const std::string c = makeFile("c.txt", "C");
  // Only the record will name this path; c.txt itself stays where it was made. So b and c could
  // both still be copied, and their absence from the target further down shows that the records
  // decided it, not the disk.
  const std::string movedC = m_dir.file("别处/c.txt");
  const auto table = recordsWithPaths({a, b, c});
  addRecords(table);
  addTag(-1, "t");
  // A real search fills the list, so that the items refer to the records they were found in and a
  // later change to those records can be noticed.
  searchByTags(*m_tree, &m_results, *m_store, m_dialogs);
  const auto q = [](const std::string& path) { return QString::fromStdString(path); };
  ASSERT_EQ(texts(), (QStringList{q(a), q(b), q(c)}));
  for (int row = 0; row < 3; ++row)
    m_results.setTicked(row, true);
  m_dialogs.requests.clear();

  auto other = makeSqliteTableStore();
  ASSERT_TRUE(other->openTable(m_tables.dataFile("filetag.edb")));
  ASSERT_TRUE(other->selectTable(schema::kFileTagTable));
  ASSERT_TRUE(other->beginBatch());
  ASSERT_TRUE(other->findRecord({schema::kPathField, gbk(b)}));
  ASSERT_TRUE(other->deleteRecord() && other->purgeDeletedRecords());
  // The position goes back to the first record before c is looked for, as finding b moved it.
  ASSERT_TRUE(other->goToFirstRecord() && other->findRecord({schema::kPathField, gbk(c)}));
  ASSERT_TRUE(other->writeField(schema::kPathField, gbk(movedC)));
  ASSERT_TRUE(other->commitBatch());

  const QString forgotten = q(b) + QStringLiteral("（已被其他成员删除）");
  const QString moved = q(c) + QStringLiteral("（已被其他成员移动到 ") + q(movedC) + "）";
  m_dialogs.folderAnswers = {q(m_target)};
  copyTickedFiles(&m_results, *m_store, m_dialogs);
  EXPECT_TRUE(std::filesystem::exists(m_target + "/a.txt"));
  EXPECT_FALSE(std::filesystem::exists(m_target + "/b.txt"));
  EXPECT_FALSE(std::filesystem::exists(m_target + "/c.txt"));
  EXPECT_EQ(m_dialogs.notices(),
            QStringList{QStringLiteral("复制完毕！\n\n以下2个文件的记录已被其他成员删除或移动，"
                                       "未复制：\n") +
                        forgotten + "\n" + moved});
  // The marks are shown, greyed and struck through; the stored paths stay as listed.
  EXPECT_EQ(texts(), (QStringList{q(a), q(b), q(c)}));
  EXPECT_EQ(m_results.path(2), gbk(c));
  const QModelIndex second = m_results.results().index(1);
  EXPECT_EQ(second.data(Qt::DisplayRole).toString(), forgotten);
  EXPECT_TRUE(second.data(Qt::FontRole).value<QFont>().strikeOut());
  EXPECT_FALSE(m_results.results().index(0).data(Qt::FontRole).isValid());
  EXPECT_EQ(m_results.results().index(2).data(Qt::DisplayRole).toString(), moved);

  // Opening a marked item says what became of it and opens nothing.
  m_dialogs.requests.clear();
  m_results.setCurrentRow(2);
  openCurrentItem(&m_results, *m_store, m_dialogs);
  openCurrentFolder(&m_results, *m_store, m_dialogs);
  // c.txt is still on disk at the listed path, so an existence check alone would have opened it;
  // the changed record takes precedence.
  EXPECT_TRUE(m_dialogs.opened().isEmpty());
  EXPECT_EQ(m_dialogs.notices(), (QStringList{moved, moved}));

  // Forget removes the item still listed and its record only; the marked items stay.
  m_dialogs.requests.clear();
  m_dialogs.confirmAnswers = {true};
  forgetTickedFiles(&m_results, *m_store, m_dialogs);
  // b's record went with the other store and a's with this command. c's remains under its new
  // path, although its item was ticked.
  EXPECT_EQ(records(), (std::vector<FileTagRecord>{{table[2].hash, gbk(movedC), "t+"}}));
  EXPECT_EQ(texts(), (QStringList{q(b), q(c)}));
  EXPECT_EQ(m_dialogs.notices(),
            QStringList{QStringLiteral("删除完毕！\n\n以下2个文件的记录已被其他成员删除或移动，"
                                       "未删除：\n") +
                        forgotten + "\n" + moved});
}

TEST_F(ResultListTest, OpenFolderOfTheCurrentItem) {
  const std::string a = makeFile("a.txt", "A");
  std::filesystem::create_directory(files() + "/sub");
  item(a, false);
  item(files() + "/sub", false);
  item("/gone/x.txt", false);

  openCurrentFolder(&m_results, *m_store, m_dialogs);  // no current item: nothing happens
  EXPECT_TRUE(m_dialogs.requests.empty());

  for (int row = 0; row < 3; ++row) {
    m_results.setCurrentRow(row);
    openCurrentFolder(&m_results, *m_store, m_dialogs);
  }
  // A file opens its parent folder, written with the final slash, and a folder opens itself. A
  // path that does not exist still yields its parent: "/gone/x.txt" gives "/gone/".
  EXPECT_EQ(m_dialogs.opened(), (QStringList{filesQ() + "/", filesQ() + "/sub", "/gone/"}));
}

TEST_F(ResultListTest, OpenItemHandsExistingPathsToTheShell) {
  const std::string a = makeFile("a.txt", "A");
  item(a, false);
  item(files() + "/gone.txt", false);
  m_results.setCurrentRow(0);
  openCurrentItem(&m_results, *m_store, m_dialogs);
  m_results.setCurrentRow(1);
  openCurrentItem(&m_results, *m_store, m_dialogs);
  EXPECT_EQ(m_dialogs.opened(), QStringList{QString::fromStdString(a)});
  // The missing file is caught before the shell gets it, so one path is opened and the other gives
  // a notice.
  EXPECT_EQ(m_dialogs.notices(), QStringList{QStringLiteral("该文件不存在！")});
}

}  // namespace
}  // namespace mirovane::tagging
