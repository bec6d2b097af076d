// Start-up opening of the two tables beside the program.
#include "library/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/library/library_fixture.h"

namespace mirovane::testing {
namespace {

namespace fs = std::filesystem;

class StartupTest : public StoreTest {
 protected:
  std::vector<StartupProblem> start(const std::string& programDir) {
    return startupOpen(*m_store, m_fields, programDir);
  }
  FieldDescriptionList m_fields = emptyFieldDescriptionList();
};

TEST_F(StartupTest, FreshDirectoryGetsDataAndBothTablesEmpty) {
  EXPECT_TRUE(start(m_dir.path()).empty());
  EXPECT_TRUE(fs::is_directory(m_dir.file("data")));
  EXPECT_EQ(tagTablePath(m_dir.path()), m_dir.file("data/taglist.edb"));
  EXPECT_TRUE(fs::is_regular_file(m_dir.file("data/taglist.edb")));
  EXPECT_TRUE(fs::is_regular_file(m_dir.file("data/filetag.edb")));

  EXPECT_EQ(m_store->currentTableName(), "filetag");
  EXPECT_EQ(m_store->recordCount(), 0);
  EXPECT_EQ(m_store->fieldName(2), gbk("路径"));
  ASSERT_TRUE(m_store->selectTable("taglist"));
  EXPECT_EQ(m_store->recordCount(), 0);
  EXPECT_EQ(m_store->fieldName(3), gbk("标签内容"));
  EXPECT_EQ(m_store->fieldDescription(3)->maxTextLength, 20);

  // The list holds the file-tag entries last.
  EXPECT_EQ(m_fields[0].name, "hash");
  EXPECT_EQ(m_fields[1].maxTextLength, 200);
  EXPECT_EQ(m_fields[2].name, gbk("标签"));
  EXPECT_EQ(m_fields[2].maxTextLength, 512);
}

TEST_F(StartupTest, PresentTagTableKeepsItsRecordsAndOnlyFileTagIsCreated) {
  fs::create_directory(m_dir.file("data"));
  const std::string tags = tagTablePath(m_dir.path());
  ASSERT_TRUE(m_store->createTable(tags, tagFields()));
  ASSERT_TRUE(m_store->openTable(tags));
  const FieldValue tag[] = {std::int32_t{-1}, std::int32_t{0}, gbk("音乐")};
  ASSERT_TRUE(m_store->addRecord(tag));
  m_store->closeAllTables();

  EXPECT_TRUE(start(m_dir.path()).empty());
  EXPECT_EQ(m_store->currentTableName(), "filetag");
  ASSERT_TRUE(m_store->selectTable("taglist"));
  EXPECT_EQ(m_store->recordCount(), 1);
  EXPECT_EQ(m_store->readText(3), gbk("音乐"));
  EXPECT_EQ(m_fields[0].name, "hash");
}

TEST_F(StartupTest, SecondStartOpensWhatTheFirstCreated) {
  ASSERT_TRUE(start(m_dir.path()).empty());
  addFileTags({"a"});
  m_store->closeAllTables();
  FieldDescriptionList untouched = emptyFieldDescriptionList();
  m_fields = untouched;
  EXPECT_TRUE(start(m_dir.path()).empty());
  EXPECT_EQ(m_store->recordCount(), 1);
  EXPECT_EQ(m_fields[0].name, "");  // nothing was missing, so the list was not filled
}

TEST_F(StartupTest, UnusableProgramDirectoryGivesProblemsNotACrash) {
  // A path under a regular file cannot hold a directory, for root as well.
  ASSERT_TRUE(writeFile(m_dir.file("plainfile"), "x"));
  const std::string programDir = m_dir.file("plainfile/program");
  const std::vector<StartupProblem> problems = start(programDir);
  ASSERT_EQ(problems.size(), 4u);
  EXPECT_EQ(problems[0].file, tagTablePath(programDir));
  EXPECT_TRUE(problems[0].creating);
  EXPECT_EQ(problems[0].error, StoreError::Io);
  EXPECT_FALSE(problems[1].creating);
  EXPECT_EQ(problems[2].file, fileTagTablePath(programDir));
  EXPECT_TRUE(problems[2].creating);
  EXPECT_FALSE(problems[3].creating);
  EXPECT_EQ(m_store->currentTableName(), "");
  EXPECT_EQ(m_store->recordCount(), 0);
}

TEST_F(StartupTest, ReadOnlyProgramDirectory) {
  if (geteuid() == 0)
    GTEST_SKIP() << "root writes into read-only directories";
  ASSERT_EQ(chmod(m_dir.path().c_str(), 0555), 0);
  const std::vector<StartupProblem> problems = start(m_dir.path());
  chmod(m_dir.path().c_str(), 0755);
  EXPECT_EQ(problems.size(), 4u);
  EXPECT_FALSE(fs::exists(m_dir.file("data")));
}

TEST_F(StartupTest, ForeignOrMismatchedTableIsNotOpenedButTheOtherIs) {
  fs::create_directory(m_dir.file("data"));
  const std::string tags = tagTablePath(m_dir.path());
  ASSERT_TRUE(writeFile(tags, "garbage that is not a table"));
  std::vector<StartupProblem> problems = start(m_dir.path());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].file, tags);
  EXPECT_FALSE(problems[0].creating);
  EXPECT_EQ(problems[0].error, StoreError::NotATable);
  EXPECT_EQ(readFile(tags), "garbage that is not a table");
  EXPECT_EQ(m_store->currentTableName(), "filetag");
  EXPECT_FALSE(m_store->selectTable("taglist"));
  m_store->closeAllTables();

  // A real table with the wrong fields in the tag table's place.
  ASSERT_TRUE(m_store->createTable(tags, fileTagFields()));
  problems = start(m_dir.path());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].error, StoreError::NotATable);
  EXPECT_FALSE(m_store->selectTable("taglist"));
}

TEST(ProgramDirectory, IsTheDirectoryOfThisExecutable) {
  const std::string dir = programDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), '/');
  EXPECT_TRUE(fs::equivalent(dir + "/" + fs::path(program_invocation_name).filename().string(),
                             fs::read_symlink("/proc/self/exe")));
}

}  // namespace
}  // namespace mirovane::testing
