// The window on a library on a server (offscreen): another process's changes appear within
// 2 s, results another member forgot or moved are marked when acted on, the status bar names
// the library, and a server that cannot be used leaves the window without tables after a notice
// saying why, never on the data folder's tables instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "app/features.h"
#include "app/main_window.h"
#include "fileid/fingerprint.h"
#include "library/schema.h"
#include "pgstore/program_library.h"
#include "pgstore/server_startup.h"
#include "tagging/qt/file_pane.h"
#include "tagging/qt/result_list_view.h"
#include "tags/qt/tag_tree.h"
#include "tests/pgstore/pg_cluster.h"
#include "tests/support/fake_dialogs.h"
#include "tests/support/gbk.h"
#include "tests/support/temp_dir.h"

namespace mirovane::testing {
namespace {

// Runs the real window over a library chosen by server.conf. A test writes the file with
// writeConf() and then calls start(), because the choice is made there, once. Everything on disk
// lives under m_dir: the configuration in data, the listed files in files.
class WindowServerTest : public ::testing::Test {
 protected:
  std::string data() const { return m_dir.path() + "/data"; }
  std::string files() const { return m_dir.path() + "/files"; }

  // An ASSERT here returns from this helper only, so callers wrap it, like start(), in
  // ASSERT_NO_FATAL_FAILURE to end the test as well. The default mode 0600 is one that a password
  // in the file would also be accepted with.
  void writeConf(const std::string& text, mode_t mode = 0600) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(data())));
    ASSERT_TRUE(writeFile(data() + "/server.conf", text));
    ASSERT_EQ(::chmod((data() + "/server.conf").c_str(), mode), 0);
  }

  void start() {
    // Puts exactly one file in the listed folder; the wait for a count of 1 at the end relies on
    // that.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(files())));
    ASSERT_TRUE(writeFile(files() + "/甲.txt", "content of 甲"));
    m_library = pgstore::chooseProgramLibrary(m_dir.path());
    m_window = std::make_unique<MainWindow>(*m_library.store, m_dialogs, m_dir.path());
    m_window->setLibrary(m_library.open, QString::fromStdString(m_library.description));
    m_features = std::make_unique<Features>(*m_window, QString::fromStdString(files()));
    m_window->show();
    // The folder is listed while the event loop runs, so the window is not ready for a test until
    // the listing has ended and the file is in the list.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_features->filePane().isListing(); }));
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_window->fileList()->count() == 1; }));
  }

  // Takes things down in the reverse order of start(): the features hold on to the window, and the
  // window to the store in m_library. Also runs after a skip or a failed start(), when there may
  // be no window to close.
  void TearDown() override {
    m_features.reset();
    if (m_window)
      m_window->close();
    m_window.reset();
  }

  // Declared in order of dependence, so that members destroyed in reverse go before what they
  // refer to; the folder outlives everything in it.
  TempDir m_dir;
  FakeDialogs m_dialogs;
  pgstore::ProgramLibrary m_library;
  std::unique_ptr<MainWindow> m_window;
  std::unique_ptr<Features> m_features;
};

TEST_F(WindowServerTest, AnotherProcessesChangeShowsWithinTwoSeconds) {
  MIROVANE_REQUIRE_CLUSTER(cluster);
  const std::string library = "window-live";
  ASSERT_NO_FATAL_FAILURE(
      writeConf("# the team's server\n" + cluster->conninfo() + "\nlibrary=" + library + "\n"));
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_NE(m_window->statusPart(3)->text().toStdString().find("库 " + library), std::string::npos);
  EXPECT_TRUE(m_dialogs.notices().isEmpty()) << m_dialogs.notices().join("\n").toStdString();
  // The file has to be selected for its tags to show in the tag edit, which is one of the three
  // places watched below.
  m_window->fileList()->item(0)->setSelected(true);
  const QString countsBefore = m_window->statusPart(1)->text();
  ASSERT_EQ(m_features->tagTree().itemCount(), 0);

  // The record written by the child carries this fingerprint but the path "/files/a", so the tag
  // can reach the listed file through its content and not through its path.
  const std::string hash = fileid::computeFingerprint(files() + "/甲.txt");
  ASSERT_FALSE(hash.empty());
  // A real second process, with a store and connection of its own, so nothing inside this process
  // can tell the window about the change.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto store = pgstore::makePgTableStore({cluster->conninfo(), library});
    FieldDescriptionList fields = emptyFieldDescriptionList();
    bool ok = pgstore::startupOpenServer(*store, fields).empty();
    // The name is given as GBK bytes, the store's encoding for text; the checks below read it back
    // as 风景.
    const FieldValue tag[] = {std::int32_t{-1}, std::int32_t{0}, std::string("\xB7\xE7\xBE\xB0")};
    ok = ok && store->selectTable(schema::kTagTable) && store->addRecord(tag);
    const FieldValue file[] = {hash, std::string("/files/a"), std::string("\xB7\xE7\xBE\xB0+")};
    ok = ok && store->selectTable(schema::kFileTagTable) && store->addRecord(file);
    // _exit skips the destructors of static objects. A normal exit would destroy the child's copy
    // of the shared cluster and so stop the server the parent is still using.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  // The child is done before the clock starts, so the 2 s cover just the time the window takes to
  // notice.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  QElapsedTimer clock;
  clock.start();
  // Runs the event loop while it waits, which the window needs to notice anything. The tag tree,
  // the selected file's tags and the counts in the status bar must all have changed; one of them
  // alone does not end the wait.
  const bool seen = QTest::qWaitFor(
      [&] {
        return m_features->tagTree().itemCount() == 1 &&
               m_window->tagListEdit()->toPlainText().contains(QStringLiteral("风景")) &&
               m_window->statusPart(1)->text() != countsBefore;
      },
      2000);
  EXPECT_TRUE(seen) << "tree " << m_features->tagTree().itemCount() << ", tags "
                    << m_window->tagListEdit()->toPlainText().toStdString() << ", after "
                    << clock.elapsed() << " ms";
  EXPECT_EQ(utf8(m_features->tagTree().textOf(0)), "风景");
}

// Plays two members in one process: other is a second store on the same library, and its writes
// reach the window only by way of the server.
TEST_F(WindowServerTest, RenameSavedOverAnotherMembersChangeIsRefusedAndNamed) {
  MIROVANE_REQUIRE_CLUSTER(cluster);
  const std::string library = "window-race";
  auto other = pgstore::makePgTableStore({cluster->conninfo(), library});
  FieldDescriptionList fields = emptyFieldDescriptionList();
  // Opened and filled before start(), so the window finds the tag 旧名 when it first loads.
  ASSERT_TRUE(pgstore::startupOpenServer(*other, fields).empty());
  ASSERT_TRUE(other->selectTable(schema::kTagTable));
  const FieldValue first[] = {std::int32_t{-1}, std::int32_t{0}, gbk("旧名")};
  ASSERT_TRUE(other->addRecord(first));
  ASSERT_NO_FATAL_FAILURE(writeConf(cluster->conninfo() + "\nlibrary=" + library + "\n"));
  ASSERT_NO_FATAL_FAILURE(start());
  TagTree& tree = m_features->tagTree();
  ASSERT_EQ(tree.itemCount(), 1);

  // The user starts renaming; meanwhile another member adds a tag.
  QTreeView* view = tree.widget();
  view->setFocus();
  tree.select(0);
  // Opens the in-place editor, which Qt creates as a child of the viewport; that is why it is
  // looked up there.
  view->edit(view->currentIndex());
  QLineEdit* editor = view->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  const FieldValue theirs[] = {std::int32_t{-1}, std::int32_t{1}, gbk("他们的")};
  ASSERT_TRUE(other->addRecord(theirs));
  // Three poll periods give the window ample chance to see the new tag. The tree must still hold 1
  // item, since reloading it would pull the row from under the open editor.
  QTest::qWait(3 * pgstore::kChangePollMs);
  EXPECT_EQ(tree.itemCount(), 1) << "the tree changed under an open rename";
  editor->setText(QStringLiteral("新名"));
  // Return saves a rename that was begun on a tree without 他们的, so the save has to be refused
  // instead of overwriting the newer one.
  QTest::keyClick(editor, Qt::Key_Return);

  // Waits for two notices and then searches their joined text, so the checks do not depend on
  // which notice carries which words.
  ASSERT_TRUE(QTest::qWaitFor([this] { return m_dialogs.notices().size() >= 2; }, 2000))
      << m_dialogs.notices().join("\n").toStdString();
  const std::string notices = m_dialogs.notices().join("\n").toStdString();
  EXPECT_NE(notices.find("改名为“新名”"), std::string::npos) << notices;
  EXPECT_NE(notices.find("未保存"), std::string::npos) << notices;
  // The current tree is shown, and their tag survived.
  ASSERT_EQ(tree.itemCount(), 2);
  EXPECT_EQ(utf8(tree.textOf(0)), "旧名");
  EXPECT_EQ(utf8(tree.textOf(1)), "他们的");
  other->goToFirstRecord();
  // Still 2 records, 旧名 and 他们的: the refused save neither removed nor added any.
  EXPECT_EQ(other->recordCount(), 2);

  // A save from the current tree goes through.
  tree.select(0);
  view->edit(view->currentIndex());
  // Looked up again, because the earlier pointer belongs to the editor that Return closed.
  editor = view->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText(QStringLiteral("新名"));
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  other->goToFirstRecord();
  // Fields count from 1 in the order addRecord takes them, so 3 is the name, after the two
  // numbers.
  EXPECT_EQ(utf8(other->readText(3)), "新名");
}

// Results another member forgot or moved after the search: the window's commands leave those
// items out, mark them and say so, and act on the rest.
TEST_F(WindowServerTest, ResultsAnotherMemberForgotOrMovedAreMarkedWhenActedOn) {
  MIROVANE_REQUIRE_CLUSTER(cluster);
  const std::string library = "window-marks";
  // Kept outside files(), so that these three files do not upset start(), which waits for a list
  // of exactly one.
  const std::string found = m_dir.path() + "/found";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(found)));
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_dir.path() + "/target")));
  auto other = pgstore::makePgTableStore({cluster->conninfo(), library});
  FieldDescriptionList fields = emptyFieldDescriptionList();
  ASSERT_TRUE(pgstore::startupOpenServer(*other, fields).empty());
  ASSERT_TRUE(other->selectTable(schema::kTagTable));
  const FieldValue tag[] = {std::int32_t{-1}, std::int32_t{0}, gbk("风景")};
  ASSERT_TRUE(other->addRecord(tag));
  ASSERT_TRUE(other->selectTable(schema::kFileTagTable));
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    ASSERT_TRUE(writeFile(found + "/" + name, name));
    // The letter repeated 32 times stands in for a fingerprint and gives each file a distinct one:
    // 32 a's for a.txt, 32 b's for b.txt.
    const FieldValue file[] = {std::string(32, name[0]), gbk(found + "/" + name), gbk("风景+")};
    ASSERT_TRUE(other->addRecord(file));
  }
  ASSERT_NO_FATAL_FAILURE(writeConf(cluster->conninfo() + "\nlibrary=" + library + "\n"));
  ASSERT_NO_FATAL_FAILURE(start());
  // Ticks the single tag 风景, which all three records carry, so the search is expected to give 3
  // rows.
  m_features->tagTree().setTickState(0, 1);
  QTest::mouseClick(m_window->searchButton(), Qt::LeftButton);
  tagging::ResultListView* results = m_window->searchResults();
  ASSERT_TRUE(QTest::qWaitFor([&] { return results->count() == 3; }, 2000));
  for (int row = 0; row < 3; ++row)
    results->setTicked(row, true);

  // Another member forgets b's record and moves c's.
  ASSERT_TRUE(other->beginBatch());
  ASSERT_TRUE(other->goToFirstRecord() &&
              other->findRecord({schema::kPathField, gbk(found + "/b.txt")}));
  ASSERT_TRUE(other->deleteRecord() && other->purgeDeletedRecords());
  ASSERT_TRUE(other->goToFirstRecord() &&
              other->findRecord({schema::kPathField, gbk(found + "/c.txt")}));
  // Changes the record alone. b.txt and c.txt are both still on disk in found, so if they are
  // missing from the target later, it is because of their records and not because there was
  // nothing to copy.
  ASSERT_TRUE(other->writeField(schema::kPathField, gbk("/别处/c.txt")));
  ASSERT_TRUE(other->commitBatch());

  // Drops what was recorded before, so that the exact comparison of notices sees this command's
  // and no others.
  m_dialogs.requests.clear();
  // The answer has to be in place before trigger(), which asks for the target folder while it
  // runs.
  m_dialogs.folderAnswers = {QString::fromStdString(m_dir.path() + "/target")};
  m_window->resultMenuAction(ResultMenuEntry::CopyTicked)->trigger();
  const QString forgotten = QString::fromStdString(found + "/b.txt") + "（已被其他成员删除）";
  const QString moved =
      QString::fromStdString(found + "/c.txt") + "（已被其他成员移动到 /别处/c.txt）";
  // One notice for the whole command: of the 3 ticked files a.txt is copied, and the 2 left out
  // are listed with the reason, the moved one with its new path.
  EXPECT_EQ(m_dialogs.notices(),
            QStringList{"复制完毕！\n\n以下2个文件的记录已被其他成员删除或移动，未复制：\n" +
                        forgotten + "\n" + moved});
  EXPECT_TRUE(QFile::exists(QString::fromStdString(m_dir.path() + "/target/a.txt")));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(m_dir.path() + "/target/b.txt")));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(m_dir.path() + "/target/c.txt")));
  EXPECT_EQ(results->results().index(2).data(Qt::DisplayRole).toString(), moved);
  // The mark changes what the row shows, not what it stands for: path() still gives the path found
  // by the search.
  EXPECT_EQ(results->path(2), gbk(found + "/c.txt"));

  // Forget removes a's record only; the marked items stay, and the moved record is kept.
  m_dialogs.requests.clear();
  m_dialogs.confirmAnswers = {true};
  m_window->resultMenuAction(ResultMenuEntry::ForgetTicked)->trigger();
  // Of the 3 rows only a.txt goes, so b.txt moves up to row 0.
  ASSERT_EQ(results->count(), 2);
  EXPECT_EQ(results->path(0), gbk(found + "/b.txt"));
  ASSERT_TRUE(other->goToFirstRecord());
  // 3 records, less b's deleted by the other member and a's forgotten here, leave c's, with the
  // path that member gave it.
  EXPECT_EQ(other->recordCount(), 1);
  EXPECT_EQ(other->readText(2), gbk("/别处/c.txt"));
  ASSERT_EQ(m_dialogs.notices().size(), 1);
  EXPECT_TRUE(m_dialogs.notices()[0].startsWith(QStringLiteral("删除完毕！")));
}

// Needs no cluster: the host is a socket folder that does not exist, so connecting fails even
// where PostgreSQL is not installed.
TEST_F(WindowServerTest, UnreachableServerGivesANoticeAndNoTables) {
  ASSERT_NO_FATAL_FAILURE(writeConf("host=" + m_dir.path() + "/nowhere port=5432\n"));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(QTest::qWaitFor([this] { return !m_dialogs.notices().isEmpty(); }));
  const std::string notice = m_dialogs.notices().join("\n").toStdString();
  EXPECT_NE(notice.find(m_dir.path() + "/nowhere"), std::string::npos) << notice;
  EXPECT_NE(notice.find("无法连接到服务器"), std::string::npos) << notice;
  // No table is open, and no taglist.edb has appeared in the data folder; together they show that
  // the window did not fall back to local tables.
  EXPECT_EQ(m_library.store->currentTableName(), "");
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(data() + "/taglist.edb")));
}

// The file's mode alone must cause the refusal: the notice has to speak of the password and name
// server.conf, not report a failed connection.
TEST_F(WindowServerTest, PasswordOthersCanReadIsRefusedWithTheReason) {
  ASSERT_NO_FATAL_FAILURE(writeConf("host=/tmp password=secret\n", 0644));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(QTest::qWaitFor([this] { return !m_dialogs.notices().isEmpty(); }));
  const std::string notice = m_dialogs.notices().join("\n").toStdString();
  EXPECT_NE(notice.find("含有密码"), std::string::npos) << notice;
  EXPECT_NE(notice.find("server.conf"), std::string::npos) << notice;
  EXPECT_EQ(m_library.store->currentTableName(), "");
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(data() + "/taglist.edb")));
}

}  // namespace
}  // namespace mirovane::testing
