// Tables by file and by name: create table's field list check, open, select and close.
#include <filesystem>

#include "tests/library/library_fixture.h"

namespace mirovane::testing {
namespace {

// For a list that is refused, fields stays 0 and is not read, because the test returns before it
// opens anything.
struct ListCase {
  const char* name;
  std::vector<FieldDescription> list;
  bool valid;
  int fields;  // field count of the created table
};

// The cases sit on both sides of each limit: names of 16 and 17 bytes, text widths 0, 1, 1024 and
// 1025. The first empty name ends a list, so the 40-byte name behind one is not even checked, and
// a list that starts with one has no fields and is refused like an empty list.
std::vector<ListCase> listCases() {
  const FieldDescription text{"a", FieldType::Text, 10};
  const FieldDescription number{"n", FieldType::Integer, 20};
  // The description is taken by value, so text and number stay unchanged for the other cases.
  auto named = [](FieldDescription f, std::string name) {
    f.name = std::move(name);
    return f;
  };
  auto wide = [](int width) { return FieldDescription{"w", FieldType::Text, width}; };
  return {
      {"one_text", {text}, true, 1},
      {"first_empty_name_is_no_field", {FieldDescription{}, text}, false, 0},
      {"empty_list", {}, false, 0},
      {"ends_at_first_empty_name",
       {text, FieldDescription{}, named(text, std::string(40, 'x'))},
       true,
       1},
      {"name_of_16_bytes", {named(text, std::string(16, 'x'))}, true, 1},
      {"name_of_17_bytes", {named(text, std::string(17, 'x'))}, false, 0},
      {"duplicate_name", {text, named(number, "a")}, false, 0},
      {"duplicate_in_other_case", {named(text, "Hash"), named(text, "hASH")}, false, 0},
      {"width_1", {wide(1)}, true, 1},
      {"width_1024", {wide(1024)}, true, 1},
      {"width_0", {wide(0)}, false, 0},
      {"width_1025", {wide(1025)}, false, 0},
      {"integer_ignores_width", {FieldDescription{"n", FieldType::Integer, 0}}, true, 1},
      {"no_type", {FieldDescription{"x", FieldType::None, 20}}, false, 0},
      // Same first byte, second bytes 'A' and 'a': two different characters, not one in two cases.
      {"gbk_trail_bytes_not_folded", {named(text, "\xB0\x41"), named(text, "\xB0\x61")}, true, 2},
      {"program_tag_fields", tagFields(), true, 3},
  };
}

class CreateListTest : public StoreTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(CreateListTest, ValidatesTheFieldList) {
  const ListCase& c = GetParam();
  const std::string path = m_dir.file("t.edb");
  EXPECT_EQ(m_store->createTable(path, c.list), c.valid);
  // A refused list must not leave a file behind, so the file exists exactly when the list is
  // valid.
  EXPECT_EQ(std::filesystem::exists(path), c.valid);
  if (!c.valid) {
    EXPECT_EQ(m_store->lastError(), StoreError::InvalidArgument);
    return;
  }
  EXPECT_EQ(m_store->currentTableName(), "");  // create does not open
  ASSERT_TRUE(m_store->openTable(path));
  // The count is compared with the case's own number, not the list's size: the list that ends at
  // an empty name has three entries but gives one field.
  ASSERT_EQ(m_store->fieldCount(), c.fields);
  for (int i = 0; i < c.fields; ++i) {
    // The store numbers fields from 1, the list from 0.
    EXPECT_EQ(m_store->fieldName(i + 1), c.list[static_cast<std::size_t>(i)].name);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CreateListTest, ::testing::ValuesIn(listCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The second byte of a GBK character can fall in the range of ASCII letters. Folding byte by byte
// would make B0 41 and B0 61 one name, so creating the table would fail as a duplicate, or a read
// would return the other field's text.
TEST_F(StoreTest, GbkFieldNamesFoldOnlyAsciiLetters) {
  const std::vector<FieldDescription> fields = {{"\xB0\x41", FieldType::Text, 10},
                                                {"\xB0\x61", FieldType::Text, 10},
                                                {"Path", FieldType::Text, 10}};
  createAndOpen("t", fields);
  const FieldValue values[] = {std::string("upper"), std::string("lower"), std::string("p")};
  ASSERT_TRUE(m_store->addRecord(values));
  EXPECT_EQ(m_store->readText(std::string_view("\xB0\x41")), "upper");
  EXPECT_EQ(m_store->readText(std::string_view("\xB0\x61")), "lower");
  EXPECT_EQ(m_store->readText(std::string_view("pATH")), "p");
  // Only case is forgiven. A trailing space makes another name, which reads as empty text and sets
  // the error.
  EXPECT_EQ(m_store->readText(std::string_view("path ")), "");
  EXPECT_EQ(m_store->lastError(), StoreError::InvalidArgument);
}

TEST_F(StoreTest, CreateReplacesAnExistingFile) {
  const std::string path = createAndOpen("filetag", fileTagFields());
  addFileTags({"a", "b"});
  // The table has to be closed first, since creating over an open one is refused.
  m_store->closeAllTables();
  ASSERT_TRUE(m_store->createTable(path, tagFields()));
  ASSERT_TRUE(m_store->openTable(path));
  // No records and a first field from the new list show that both the content and the layout were
  // replaced.
  EXPECT_EQ(m_store->recordCount(), 0);
  EXPECT_EQ(m_store->fieldName(1), gbk("父ID"));

  m_store->closeAllTables();
  // openTable would refuse this file, but createTable replaces whatever is at the path.
  ASSERT_TRUE(writeFile(path, "not a table at all"));
  EXPECT_TRUE(m_store->createTable(path, tagFields()));
  EXPECT_TRUE(m_store->openTable(path));
}

TEST_F(StoreTest, CreateOverAnOpenTableIsRefused) {
  const std::string path = createAndOpen("filetag", fileTagFields());
  addFileTags({"a"});
  // The same field list is passed, so the refusal can come only from the table being open. Reading
  // the record back afterwards shows that its data was not lost to the attempt.
  EXPECT_FALSE(m_store->createTable(path, fileTagFields()));
  EXPECT_EQ(m_store->lastError(), StoreError::AlreadyOpen);
  m_store->goToFirstRecord();
  EXPECT_EQ(m_store->readText(1), "a");
}

TEST_F(StoreTest, CreateInAMissingDirectoryFails) {
  // Missing parent directories are not created along the way; the call fails with Io, not as a bad
  // argument.
  EXPECT_FALSE(m_store->createTable(m_dir.file("no/such/dir/t.edb"), fileTagFields()));
  EXPECT_EQ(m_store->lastError(), StoreError::Io);
}

TEST_F(StoreTest, OpenOfMissingFileFailsAndCreatesNothing) {
  const std::string path = m_dir.file("missing.edb");
  EXPECT_FALSE(m_store->openTable(path));
  EXPECT_EQ(m_store->lastError(), StoreError::Io);
  // SQLite creates a missing file by default when it opens one, so the absence of the file is
  // checked as well as the error.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(m_store->currentTableName(), "");
}

TEST_F(StoreTest, TableNameIsTheFileNameWithoutExtension) {
  std::filesystem::create_directory(m_dir.file("data.dir"));
  // Only the last extension is dropped, so file.tag.edb gives file.tag, and the dot in the
  // directory's name plays no part.
  const std::string path = m_dir.file("data.dir/file.tag.edb");
  ASSERT_TRUE(m_store->createTable(path, fileTagFields()));
  ASSERT_TRUE(m_store->openTable(path));
  EXPECT_EQ(m_store->currentTableName(), "file.tag");

  const std::string chinese = m_dir.file("标签.edb");  // UTF-8 on disk, GBK as a name
  ASSERT_TRUE(m_store->createTable(chinese, tagFields()));
  ASSERT_TRUE(m_store->openTable(chinese));
  EXPECT_EQ(m_store->currentTableName(), gbk("标签"));
  // The newer table is current at this point, so this select has to find the older one by name and
  // in another case.
  EXPECT_TRUE(m_store->selectTable("FILE.TAG"));
  EXPECT_TRUE(m_store->selectTable(gbk("标签")));
  EXPECT_EQ(m_store->fieldName(1), gbk("父ID"));
}

// The filetag table is current and stands on its second record, position 1, while taglist is
// opened again. Each refusal must leave both the current table and its position as they were.
TEST_F(StoreTest, OpenOfAnOpenPathIsRefusedInAnySpelling) {
  const std::string tags = createAndOpen("taglist", tagFields());
  const std::string files = createAndOpen("filetag", fileTagFields());
  addFileTags({"a", "b"});
  m_store->goToFirstRecord();
  m_store->skip();
  const std::filesystem::path dir(m_dir.path());
  // On a file system that tells case apart, the upper-case spelling names no file, so the refusal
  // has to come from comparing paths without case. The directory sub is never created, so the dots
  // must be resolved in the path's text and not by walking the disk.
  const std::string spellings[] = {
      tags,
      (dir / "TAGLIST.EDB").string(),
      (dir / "." / "sub" / ".." / "taglist.edb").string(),
  };
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    EXPECT_FALSE(m_store->openTable(spelling));
    EXPECT_EQ(m_store->lastError(), StoreError::AlreadyOpen);
    EXPECT_EQ(m_store->currentTableName(), "filetag");
    EXPECT_EQ(m_store->currentRecord(), 1);
  }
  // A relative spelling of the same file is the same full path.
  std::error_code ec;
  // The working directory belongs to the whole process, so it is saved here and put back after the
  // relative open, or later tests would run from the temporary directory.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir, ec);
  ASSERT_FALSE(ec);
  EXPECT_FALSE(m_store->openTable("filetag.edb"));
  std::filesystem::current_path(before);
  (void)files;
}

TEST_F(StoreTest, SelectFindsNamesCaseInsensitivelyNewestFirst) {
  createAndOpen("taglist", tagFields());
  createAndOpen("filetag", fileTagFields());
  EXPECT_TRUE(m_store->selectTable("TAGLIST"));
  EXPECT_EQ(m_store->currentTableName(), "taglist");
  EXPECT_EQ(m_store->fieldCount(), 3);
  EXPECT_EQ(m_store->fieldName(3), gbk("标签内容"));
  EXPECT_TRUE(m_store->selectTable("FileTag"));
  EXPECT_EQ(m_store->fieldName(1), "hash");

  // A name that is not found leaves the current table selected.
  EXPECT_FALSE(m_store->selectTable("nosuch"));
  EXPECT_EQ(m_store->currentTableName(), "filetag");

  // A second table named filetag, from another directory, is found first.
  std::filesystem::create_directory(m_dir.file("other"));
  const std::string newer = m_dir.file("other/filetag.edb");
  // The newer table has the tag fields, so the name of its first field tells the two filetag
  // tables apart.
  ASSERT_TRUE(m_store->createTable(newer, tagFields()));
  ASSERT_TRUE(m_store->openTable(newer));
  // Moving to taglist first makes the next select search for filetag again instead of staying on
  // the table just opened.
  EXPECT_TRUE(m_store->selectTable("taglist"));
  EXPECT_TRUE(m_store->selectTable("filetag"));
  EXPECT_EQ(m_store->fieldName(1), gbk("父ID"));
}

// Adding a record makes it current, and positions count from 0, so two records leave taglist at 1
// and three leave filetag at 2. Switching between the tables must bring back each one's own
// position.
TEST_F(StoreTest, EachTableKeepsItsOwnPosition) {
  createAndOpen("taglist", tagFields());
  const FieldValue tag[] = {std::int32_t{-1}, std::int32_t{0}, std::string("t")};
  ASSERT_TRUE(m_store->addRecord(tag));
  ASSERT_TRUE(m_store->addRecord(tag));
  createAndOpen("filetag", fileTagFields());
  EXPECT_EQ(m_store->currentRecord(), 0);  // opening sets 0, also on an empty table
  addFileTags({"a", "b", "c"});
  m_store->selectTable("taglist");
  EXPECT_EQ(m_store->currentRecord(), 1);
  EXPECT_EQ(m_store->recordCount(), 2);
  m_store->selectTable("filetag");
  EXPECT_EQ(m_store->currentRecord(), 2);
}

TEST_F(StoreTest, CloseAllLeavesNoCurrentTableAndAllowsReopen) {
  const std::string path = createAndOpen("filetag", fileTagFields());
  addFileTags({"a"});
  m_store->closeAllTables();
  EXPECT_EQ(m_store->currentTableName(), "");
  // With no current table the count is 0, so the reopening below is what shows that the record is
  // still in the file.
  EXPECT_EQ(m_store->recordCount(), 0);
  EXPECT_FALSE(m_store->selectTable("filetag"));
  // Closing must also release the path, or this open would be refused as AlreadyOpen.
  ASSERT_TRUE(m_store->openTable(path));
  EXPECT_EQ(m_store->recordCount(), 1);
}

}  // namespace
}  // namespace mirovane::testing
