// Long work in the wired window (the two imports, the tag tree's reload after an import, bulk
// tagging, a large forget) while the window's events run behind its progress dialog: the
// status summary ticking all the while leaves every handler on its own table, and a close of
// the window ends the work as its 取消 does and then closes the window, asking nothing.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QGuiApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/features.h"
#include "app/main_window.h"
#include "library/schema.h"
#include "tagging/qt/file_tags.h"
#include "tagging/qt/result_list_view.h"
#include "tags/qt/tag_tree.h"
#include "tests/app/app_fixture.h"
#include "ui/dialogs.h"
#include "ui/progress_pump.h"

namespace mirovane {
namespace {

constexpr int kFiles = 3000;      // file-tag records before the work, and files to tag
constexpr int kImported = 50000;  // records in each import file

const QString kWriting = QStringLiteral("正在写入数据库……");
const QString kRebuilding = QStringLiteral("正在重建标签树……");
const QString kFingerprinting = QStringLiteral("正在计算所选文件的指纹…");
const QString kForgetting = QStringLiteral("正在删除勾选文件…");

// Says OK to every question; records what it was told.
class AgreeingDialogs final : public Dialogs {
 public:
  void notice(const QString& text) override { notices << text; }
  bool confirm(const QString&) override {
    ++confirms;
    return true;
  }
  QString pickFolder(const QString&) override { return {}; }
  bool openInShell(const QString&) override { return true; }

  QStringList notices;
  int confirms = 0;
};

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

std::string header(std::span<const FieldDescription> fields) {
  return fields[0].name + "," + fields[1].name + "," + fields[2].name + "\r\n";
}

std::string hashOf(int i, char tag) {
  char hash[33];
  std::snprintf(hash, sizeof hash, "%c%031x", tag, i);
  return hash;
}

// The visible progress dialog, if one is up.
QProgressDialog* shownProgress() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible())
      return dialog;
  }
  return nullptr;
}

class LongWorkTest : public ::testing::Test {
 public:
  // The long works, each as the window starts it.
  void importTags() { window->importTagTableButton()->click(); }
  void importFileTags() { window->importFileTableButton()->click(); }
  void tagFiles() {
    tagging::UpdateOptions options;
    options.progressParent = window.get();
    options.threads = 2;
    tagging::updateFileTags(QString::fromStdString(dir.file("files")), names, features->tagTree(),
                            window->tagListEdit(), *store, dialogs, options);
  }
  void forgetAll() {
    window->searchButton()->click();
    tagging::ResultListView* results = window->searchResults();
    ASSERT_GE(results->count(), kFiles);
    results->results().setTicked(0, results->count() - 1, true);
    dialogs.notices.clear();
    window->resultMenuAction(ResultMenuEntry::ForgetTicked)->trigger();
  }

 protected:
  void SetUp() override {
    ui::ProgressPump::setDelayForTesting(0);
    // One tag "t", and kFiles file-tag records carrying it.
    std::unique_ptr<TableStore> fill = testing::openProgramTables(dir.path());
    ASSERT_TRUE(fill->selectTable(schema::kTagTable));
    const FieldValue tag[] = {std::int32_t{-1}, std::int32_t{0}, std::string("t")};
    ASSERT_TRUE(fill->addRecord(tag));
    ASSERT_TRUE(fill->selectTable(schema::kFileTagTable));
    ASSERT_TRUE(fill->beginBatch());
    for (int i = 0; i < kFiles; ++i) {
      const FieldValue values[] = {hashOf(i, 'a'), "/p/" + std::to_string(i), std::string("t+")};
      ASSERT_TRUE(fill->addRecord(values));
    }
    ASSERT_TRUE(fill->commitBatch());
    fill->closeAllTables();

    std::filesystem::create_directories(dir.file("files"));
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(i);
      ASSERT_TRUE(writeBytes(dir.file("files/" + name), name));
      names << QString::fromStdString(name);
    }
    std::string tags = header(schema::tagTableFields());
    std::string fileTags = header(schema::fileTagTableFields());
    for (int i = 0; i < kImported; ++i) {
      tags += "-1," + std::to_string(i) + ",n" + std::to_string(i) + "\r\n";
      fileTags += hashOf(i, 'b') + ",/q/" + std::to_string(i) + ",t+\r\n";
    }
    ASSERT_TRUE(writeBytes(dir.file("data/taglist.txt"), tags));
    ASSERT_TRUE(writeBytes(dir.file("data/filetag.txt"), fileTags));

    window = std::make_unique<MainWindow>(*store, dialogs, dir.path());
    features = new Features(*window, QString::fromStdString(dir.path()));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    features->tagTree().setTickState(0, 1);
    before = tableBytes();
    QObject::connect(window->clock(), &QTimer::timeout, [this] { ++ticks; });
  }

  void TearDown() override {
    ui::ProgressPump::setDelayForTesting(std::nullopt);
    ui::ProgressPump::closeHandled();
  }

  std::vector<std::string> tableBytes() const {
    return {readBytes(dir.file("data/taglist.edb")), readBytes(dir.file("data/filetag.edb"))};
  }

  // The status summary refreshes at every turn of the event loop from now on.
  void tickAlways() { window->clock()->start(0); }

  // Closes the window, as its close button does, once the progress dialog shows this label.
  void closeAt(const QString& label) {
    auto* watch = new QTimer(window.get());
    QObject::connect(watch, &QTimer::timeout, [this, watch, label] {
      QProgressDialog* dialog = shownProgress();
      if (dialog == nullptr || dialog->labelText() != label)
        return;
      // A modal dialog would have the window system drop the close.
      EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
      // While work runs no other command of the window can start.
      const int confirms = dialogs.confirms;
      QTest::mouseClick(window->clearFileTableButton(), Qt::LeftButton);
      EXPECT_EQ(dialogs.confirms, confirms);
      watch->stop();
      window->close();
      EXPECT_TRUE(window->isVisible()) << "closed while the work still ran";
    });
    watch->start(0);
  }

  // The records of a table after the window has closed.
  std::int64_t countAfterwards(const char* table) {
    std::unique_ptr<TableStore> check = testing::openProgramTables(dir.path());
    EXPECT_TRUE(check->selectTable(table));
    return check->recordCount();
  }

  testing::TempDir dir;
  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  AgreeingDialogs dialogs;
  std::unique_ptr<MainWindow> window;
  Features* features = nullptr;  // owned by the window
  QStringList names;             // of the files to tag
  std::vector<std::string> before;
  int ticks = 0;
};

TEST_F(LongWorkTest, ImportsStayOnTheirTablesWhileTheSummaryTicks) {
  tickAlways();
  importFileTags();
  EXPECT_GT(ticks, 0);
  ASSERT_EQ(dialogs.notices.size(), 1);
  EXPECT_EQ(store->recordCountOf(schema::kFileTagTable), kFiles + kImported);
  EXPECT_EQ(store->recordCountOf(schema::kTagTable), 1);

  ticks = 0;
  importTags();
  EXPECT_GT(ticks, 0);
  ASSERT_EQ(dialogs.notices.size(), 2);
  EXPECT_EQ(store->recordCountOf(schema::kTagTable), kImported);
  EXPECT_EQ(store->recordCountOf(schema::kFileTagTable), kFiles + kImported);
  // The tree reloaded from the tag table, every tag in table order.
  TagTree& tree = features->tagTree();
  ASSERT_EQ(tree.itemCount(), kImported);
  EXPECT_EQ(tree.textOf(0), "n0");
  EXPECT_EQ(tree.textOf(kImported - 1), "n" + std::to_string(kImported - 1));
}

TEST_F(LongWorkTest, TaggingAndForgetStayOnTheFileTagTableWhileTheSummaryTicks) {
  tickAlways();
  tagFiles();
  EXPECT_GT(ticks, 0);
  EXPECT_EQ(dialogs.notices, QStringList{QStringLiteral("标签添加完毕")});
  EXPECT_EQ(store->recordCountOf(schema::kFileTagTable), 2 * kFiles);
  EXPECT_EQ(store->recordCountOf(schema::kTagTable), 1);

  ticks = 0;
  forgetAll();
  EXPECT_GT(ticks, 0);
  // Every listed record gone; the newly tagged files (listed too, they carry "t+") as well.
  EXPECT_EQ(store->recordCountOf(schema::kFileTagTable), 0);
  EXPECT_EQ(store->recordCountOf(schema::kTagTable), 1);
}

struct CloseCase {
  const char* name;
  void (LongWorkTest::*work)();
  const QString* label;  // the stage the close comes in
};

void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << c.name;
}

class CloseDuringWork : public LongWorkTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseDuringWork, EndsTheWorkAsCancelDoesAndClosesWithoutAWord) {
  const CloseCase& c = GetParam();
  closeAt(*c.label);
  (this->*c.work)();
  EXPECT_TRUE(ui::ProgressPump::closeRequested());
  QApplication::processEvents();  // the close waits for the handler to return
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(ui::ProgressPump::closeRequested());
  EXPECT_TRUE(dialogs.notices.isEmpty()) << dialogs.notices.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(tableBytes(), before);
}

const CloseCase kCloseCases[] = {
    {"tag_import", &LongWorkTest::importTags, &kWriting},
    {"file_tag_import", &LongWorkTest::importFileTags, &kWriting},
    {"bulk_tagging", &LongWorkTest::tagFiles, &kFingerprinting},
    {"forget", &LongWorkTest::forgetAll, &kForgetting},
};

INSTANTIATE_TEST_SUITE_P(Works, CloseDuringWork, ::testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The tag import has been written when the tree is rebuilt: a close then stops the rebuilding
// and closes the window; the tables hold the import, the file-tag table is untouched.
TEST_F(LongWorkTest, CloseWhileTheTreeReloadsStopsItAndCloses) {
  closeAt(kRebuilding);
  importTags();
  EXPECT_LT(features->tagTree().itemCount(), kImported);
  QApplication::processEvents();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(dialogs.notices.isEmpty());
  EXPECT_EQ(tableBytes()[1], before[1]);
  EXPECT_EQ(countAfterwards(schema::kTagTable), kImported);
}

// After a close during work a new window works as ever: nothing of the close is left over.
TEST_F(LongWorkTest, AWindowAfterACloseDuringWorkStartsAfresh) {
  closeAt(kForgetting);
  forgetAll();
  QApplication::processEvents();
  ASSERT_FALSE(window->isVisible());
  window.reset();
  window = std::make_unique<MainWindow>(*store, dialogs, dir.path());
  features = new Features(*window, QString::fromStdString(dir.path()));
  window->show();
  features->tagTree().setTickState(0, 1);
  forgetAll();
  EXPECT_EQ(dialogs.notices, QStringList());
  EXPECT_EQ(store->recordCountOf(schema::kFileTagTable), 0);
}

}  // namespace
}  // namespace mirovane
