// A real file-tag table opened through start-up opening in a fresh directory, a tag tree over
// a tree widget, the window's edit box and result list, scripted dialogs, and helpers to read
// the table back. One per test; user-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QPlainTextEdit>
#include <QTreeView>

#include "library/startup.h"
#include "library/table_store.h"
#include "tagging/qt/result_list_view.h"
#include "tags/qt/tag_tree.h"
#include "tests/support/fake_dialogs.h"
#include "tests/support/gbk.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace mirovane::tagging::testing {

struct FileTagRecord {
  std::string hash;
  std::string path;  // GBK
  std::string tags;  // GBK
  bool operator==(const FileTagRecord&) const = default;
};
void PrintTo(const FileTagRecord& r, std::ostream* os);

using mirovane::testing::gbk;

class TaggingTest : public ::testing::Test {
 protected:
  TaggingTest();
  void SetUp() override;

  // A new tag under parent (-1: top level), ticked when asked.
  int addTag(int parent, const std::string& utf8Text, bool ticked = true);
  // Writes a file below files() and returns its UTF-8 path.
  std::string makeFile(const std::string& name, const std::string& content);
  std::string files() const { return m_dir.file("files"); }
  QString filesQ() const { return QString::fromStdString(files()); }

  std::vector<FileTagRecord> records();
  void addRecord(const FileTagRecord& r);

  mirovane::testing::StoreFixture m_tables;
  mirovane::testing::TempDir& m_dir = m_tables.dir;
  std::unique_ptr<TableStore>& m_store = m_tables.store;
  QTreeView m_treeWidget;
  TagTree* m_tree;  // owned by m_treeWidget
  QPlainTextEdit m_edit;
  ResultListView m_results;
  mirovane::testing::FakeDialogs m_dialogs;
};

}  // namespace mirovane::tagging::testing
