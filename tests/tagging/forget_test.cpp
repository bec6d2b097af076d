// Forgetting ticked results: each item reaches the record it was listed for, also after another
// store has changed the table since the search.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QProgressDialog>

#include "library/schema.h"
#include "tagging/qt/result_list.h"
#include "tagging/qt/tag_search.h"
#include "tests/tagging/tagging_fixture.h"

namespace mirovane::tagging {
namespace {

using testing::FileTagRecord;
using testing::gbk;
using testing::TaggingTest;

const std::string kHash(32, 'a');

FileTagRecord listed(const std::string& path) {
  return {kHash, gbk(path), "t+"};
}
FileTagRecord unlisted(const std::string& path) {
  return {kHash, gbk(path), "u+"};
}

class ForgetTest : public TaggingTest {
 protected:
  void SetUp() override {
    TaggingTest::SetUp();
    addTag(-1, "t");
  }
  // Lists the records tagged "t" and ticks the items with these paths.
  void searchAndTick(const std::vector<std::string>& paths) {
    searchByTags(*m_tree, &m_results, *m_store, m_dialogs);
    for (int i = 0; i < m_results.count(); ++i) {
      for (const std::string& p : paths) {
        if (m_results.path(i) == gbk(p))
          m_results.setTicked(i, true);
      }
    }
  }
  void forget() {
    m_dialogs.requests.clear();
    m_dialogs.confirmAnswers = {true};
    forgetTickedFiles(&m_results, *m_store, m_dialogs);
  }
  QStringList texts() {
    QStringList out;
    for (int i = 0; i < m_results.count(); ++i)
      out << m_results.text(i);
    return out;
  }
};

TEST_F(ForgetTest, AnItemForgetsTheRecordItWasListedFor) {
  // An earlier record of another content had the same path; the search did not list it.
  addRecord(unlisted("/d/a.txt"));
  addRecord(listed("/d/a.txt"));
  addRecord(listed("/d/b.txt"));
  searchAndTick({"/d/a.txt"});
  ASSERT_EQ(m_results.count(), 2);
  ASSERT_GE(m_results.key(0), 0);
  forget();
  EXPECT_EQ(records(), (std::vector<FileTagRecord>{unlisted("/d/a.txt"), listed("/d/b.txt")}));
  EXPECT_EQ(texts(), QStringList{"/d/b.txt"});
  EXPECT_TRUE(m_dialogs.notices().isEmpty());

  // An item that names no record (added by hand) still goes by its path.
  m_results.setTicked(appendResult(&m_results, gbk("/d/a.txt")), true);
  forget();
  EXPECT_EQ(records(), std::vector<FileTagRecord>{listed("/d/b.txt")});
  EXPECT_EQ(texts(), QStringList{"/d/b.txt"});
}

// A long forget behind its progress dialog: Cancel while the records go leaves everything as
// it was; otherwise the ticked items go and the others stay in order, ticks and current item
// included, whether the ticked items lie in a few runs or in many.
struct ProgressCase {
  const char* name;
  int items;
  std::function<bool(int)> ticked;
  bool cancel;
};

class ForgetWithProgress : public ForgetTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ForgetWithProgress, CancelUndoesAllOtherwiseTheTickedGo) {
  const ProgressCase& c = GetParam();
  std::vector<FileTagRecord> table;
  for (int i = 0; i < c.items; ++i) {
    table.push_back(listed("/d/" + std::to_string(i)));
    addRecord(table.back());
  }
  searchByTags(*m_tree, &m_results, *m_store, m_dialogs);
  ASSERT_EQ(m_results.count(), c.items);
  m_dialogs.requests.clear();
  QStringList before, kept;
  int current = -1;
  for (int i = 0; i < c.items; ++i) {
    before << m_results.text(i);
    if (c.ticked(i))
      m_results.setTicked(i, true);
    else
      kept << m_results.text(i);
    if (!c.ticked(i) && current < 0 && i > c.items / 2)
      current = i;
  }
  ASSERT_GE(current, 0);
  m_results.setCurrentRow(current);
  const QString currentText = m_results.text(current);

  ForgetOptions options;
  options.progressDelayMs = 0;
  int shown = 0;
  options.onProgressShownForTesting = [&](QProgressDialog& dialog) {
    ++shown;
    EXPECT_TRUE(dialog.isVisible());
    if (c.cancel)
      dialog.cancel();
  };
  m_dialogs.confirmAnswers = {true};
  forgetTickedFiles(&m_results, *m_store, m_dialogs, options);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(m_dialogs.notices().isEmpty());
  if (c.cancel) {
    EXPECT_EQ(records(), table);
    EXPECT_EQ(texts(), before);
    return;
  }
  std::vector<FileTagRecord> left;
  for (int i = 0; i < c.items; ++i) {
    if (!c.ticked(i))
      left.push_back(table[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(records(), left);
  EXPECT_EQ(texts(), kept);
  for (int i = 0; i < m_results.count(); ++i)
    EXPECT_FALSE(m_results.isTicked(i)) << i;
  ASSERT_EQ(m_results.selectionModel()->selectedIndexes().size(), 1);
  ASSERT_GE(m_results.currentRow(), 0);
  EXPECT_EQ(m_results.text(m_results.currentRow()), currentText);
  // The items left still reach their records without a path lookup going wrong.
  m_results.setTicked(0, true);
  forget();
  left.erase(left.begin());
  EXPECT_EQ(records(), left);
}

const ProgressCase kProgressCases[] = {
    {"cancel", 300, [](int i) { return i % 3 != 1; }, true},
    {"few_runs", 300, [](int i) { return i < 100 || (i >= 200 && i < 250); }, false},
    {"many_runs", 300, [](int i) { return i % 3 != 1; }, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ForgetWithProgress, ::testing::ValuesIn(kProgressCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct OutsideChange {
  const char* name;
  std::vector<FileTagRecord> before;
  std::vector<std::string> ticked;
  // Run by a second store on the same table between the search and the forget.
  std::function<bool(TableStore&)> change;
  std::vector<FileTagRecord> after;
};

bool add(TableStore& s, const FileTagRecord& r) {
  const FieldValue values[] = {r.hash, r.path, r.tags};
  return s.addRecord(values);
}

bool setPath(TableStore& s, const std::string& from, const std::string& to) {
  s.goToFirstRecord();
  return s.findRecord({schema::kPathField, gbk(from)}) &&
         s.replaceField(schema::kPathField, gbk(to));
}

class ForgetAfterOutsideChange : public ForgetTest,
                                 public ::testing::WithParamInterface<OutsideChange> {};

TEST_P(ForgetAfterOutsideChange, FallsBackToThePathWhereTheListedRecordChanged) {
  const OutsideChange& c = GetParam();
  for (const FileTagRecord& r : c.before)
    addRecord(r);
  searchAndTick(c.ticked);
  {
    auto other = makeSqliteTableStore();
    ASSERT_TRUE(other->openTable(m_tables.dataFile("filetag.edb")));
    ASSERT_TRUE(c.change(*other));
  }
  forget();
  EXPECT_EQ(records(), c.after);
}

const OutsideChange kOutsideChanges[] = {
    {"listed_record_moved_away_another_took_its_path",
     {listed("/d/a.txt"), listed("/d/b.txt")},
     {"/d/a.txt"},
     [](TableStore& s) { return setPath(s, "/d/a.txt", "/e/a.txt") && add(s, listed("/d/a.txt")); },
     {listed("/e/a.txt"), listed("/d/b.txt")}},
    {"listed_record_purged",
     {listed("/d/a.txt"), listed("/d/b.txt"), listed("/d/c.txt")},
     {"/d/a.txt", "/d/c.txt"},
     [](TableStore& s) {
       s.goToFirstRecord();
       return s.findRecord({schema::kPathField, gbk("/d/a.txt")}) && s.deleteRecord() &&
              s.purgeDeletedRecords();
     },
     {listed("/d/b.txt")}},
    {"cleared_and_refilled_so_keys_name_other_records",
     {listed("/d/a.txt"), listed("/d/b.txt")},
     {"/d/b.txt"},
     [](TableStore& s) {
       return s.clearTable() && add(s, listed("/d/x.txt")) && add(s, listed("/d/y.txt")) &&
              add(s, listed("/d/b.txt"));
     },
     {listed("/d/x.txt"), listed("/d/y.txt")}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ForgetAfterOutsideChange, ::testing::ValuesIn(kOutsideChanges),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirovane::tagging
