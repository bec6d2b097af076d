// Files that are not tables of ours are refused on open and left exactly as they were.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "library/table_file.h"
#include "tests/library/library_fixture.h"

namespace mirovane::testing {
namespace {

// Runs a script of one or more statements over a connection of its own and closes it before
// returning, so the store meets only the finished file. The ASSERT needs a void function, and when
// the open fails it leaves this helper only, not the test that called it.
void runSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  // The message is allocated by SQLite and has to go back through its own free, which accepts the
  // null left by a successful run.
  sqlite3_free(error);
  sqlite3_close(db);
}

// A valid file-tag table with some records, closed (so it is one file without companions).
void makeTable(const std::string& path, int records) {
  // Creating does not open the table, so the open is a step of its own before records can be
  // added.
  auto store = makeSqliteTableStore();
  ASSERT_TRUE(store->createTable(path, fileTagFields()));
  ASSERT_TRUE(store->openTable(path));
  ASSERT_TRUE(store->beginBatch());
  for (int i = 0; i < records; ++i) {
    // The first text cycles through the letters a to f, so record 6 repeats record 0. Each record
    // carries 32 + 150 + 40 = 222 bytes of text, so 2000 of them come to 444000 bytes and a cut in
    // half takes away real content.
    const FieldValue values[] = {std::string(32, 'a' + i % 6), std::string(150, 'p'),
                                 std::string(40, 't')};
    ASSERT_TRUE(store->addRecord(values));
  }
  ASSERT_TRUE(store->commitBatch());
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. The function leaves the bad file at the path it is given.
struct BadFile {
  const char* name;
  std::function<void(const std::string&)> make;
};

// The first cases are files SQLite cannot read as a whole database. The later ones are sound
// databases whose tables, columns or numbers do not fit together as ours do. Only the functions
// are gathered here; each runs later, inside its own test, on that test's path.
std::vector<BadFile> badFiles() {
  return {
      {"garbage", [](const std::string& p) { writeFile(p, std::string(5000, '\x5A')); }},
      {"empty_file", [](const std::string& p) { writeFile(p, ""); }},
      {"text_file", [](const std::string& p) { writeFile(p, "hash,path,tags\r\n"); }},
      {"truncated_header",
       [](const std::string& p) {
         makeTable(p, 10);
         // A SQLite header takes 100 bytes, so 60 bytes keep its opening signature but not the
         // whole header.
         std::filesystem::resize_file(p, 60);
       }},
      {"truncated_half",
       [](const std::string& p) {
         makeTable(p, 2000);
         // The header survives the cut, but it counts about twice the pages that are still in the
         // file.
         std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
       }},
      {"other_sqlite_database",
       [](const std::string& p) {
         runSql(p,
                "CREATE TABLE people(name TEXT); INSERT INTO people "
                "VALUES('x');");
       }},
      {"our_marker_other_tables",
       [](const std::string& p) {
         // The header numbers are set here too, so a check of the marker alone would not be enough
         // to refuse this file.
         runSql(p,
                "PRAGMA application_id=1297241678; PRAGMA user_version=1;"
                "CREATE TABLE people(name TEXT);");
       }},
      {"extra_table_in_a_table",
       [](const std::string& p) {
         makeTable(p, 3);
         runSql(p, "CREATE TABLE extra(x);");
       }},
      {"column_not_described",
       [](const std::string& p) {
         makeTable(p, 3);
         // The table has three described fields, f1 to f3, so f4 is a column with no row in the
         // fields table.
         runSql(p, "ALTER TABLE records ADD COLUMN f4;");
       }},
      {"described_field_missing",
       [](const std::string& p) {
         makeTable(p, 3);
         // The reverse of the case above: a fourth field is described, but records has no f4 to
         // hold it.
         runSql(p, "INSERT INTO fields VALUES(4, x'61', 2, 10);");
       }},
      {"invalid_field_width",
       [](const std::string& p) {
         makeTable(p, 3);
         // 5000 is above 1024, the widest text that createTable accepts, so the stored description
         // must be checked again on open.
         runSql(p, "UPDATE fields SET width = 5000 WHERE number = 3;");
       }},
      {"unknown_layout_version",
       [](const std::string& p) {
         makeTable(p, 3);
         runSql(p, "PRAGMA user_version=99;");
       }},
      {"no_change_counters",
       [](const std::string& p) {
         makeTable(p, 3);
         runSql(p, "DROP TABLE state;");
       }},
  };
}

// The parameter interface is mixed in by itself because StoreTest already brings the gtest base
// class, and TestWithParam would bring a second one.
class BadFileTest : public StoreTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadFileTest, IsRefusedAndLeftUntouched) {
  // A good table is open beforehand, so that the test can see a refused open leave the current
  // table alone.
  const std::string keep = createAndOpen("taglist", tagFields());
  const std::string path = m_dir.file("bad.edb");
  GetParam().make(path);
  // A failed ASSERT inside a maker ends only the maker, so the file's presence is checked here
  // before it is used.
  ASSERT_TRUE(std::filesystem::exists(path));
  const std::string before = readFile(path);
  // The time is kept beside the bytes because a rewrite with the same content would show only in
  // the time.
  const auto writeTime = std::filesystem::last_write_time(path);

  EXPECT_FALSE(m_store->openTable(path));
  EXPECT_EQ(m_store->lastError(), StoreError::NotATable) << m_store->lastErrorDetail();
  EXPECT_EQ(m_store->currentTableName(), "taglist");
  // The refused file must not be left registered under its name either.
  EXPECT_FALSE(m_store->selectTable("bad"));
  EXPECT_EQ(readFile(path), before);
  EXPECT_EQ(std::filesystem::last_write_time(path), writeTime);

  // readFields reaches the file without the store and reports through its own failure value, so it
  // has to refuse the same files and leave them alone too.
  table_file::Failure failure;
  EXPECT_FALSE(table_file::readFields(path, &failure).has_value());
  EXPECT_EQ(failure.error, StoreError::NotATable);
  EXPECT_EQ(readFile(path), before);
  (void)keep;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadFileTest, ::testing::ValuesIn(badFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, ADirectoryIsNotATable) {
  const std::string path = m_dir.file("dir.edb");
  std::filesystem::create_directory(path);
  // The path exists but is no file, which gives NotATable, whereas a path with nothing there gives
  // Io.
  EXPECT_FALSE(m_store->openTable(path));
  EXPECT_EQ(m_store->lastError(), StoreError::NotATable);
}

TEST_F(StoreTest, ReadFieldsOfAValidTable) {
  const std::string path = m_dir.file("filetag.edb");
  makeTable(path, 2);
  std::optional<std::vector<FieldDescription>> fields = table_file::readFields(path);
  ASSERT_TRUE(fields.has_value());
  EXPECT_TRUE(table_file::sameFields(*fields, fileTagFields()));
  EXPECT_FALSE(table_file::sameFields(*fields, tagFields()));
  std::vector<FieldDescription> widerPath = fileTagFields();
  // A different width is enough to make two lists differ, while the case of a field name is not,
  // as HASH below shows.
  widerPath[1].maxTextLength = 201;
  EXPECT_FALSE(table_file::sameFields(*fields, widerPath));
  std::vector<FieldDescription> upperCase = fileTagFields();
  upperCase[0].name = "HASH";
  EXPECT_TRUE(table_file::sameFields(*fields, upperCase));
}

// Files written before the store indexed in memory carry engine indexes on the records. They
// are still tables of ours, and every kind of write keeps those indexes consistent.
TEST_F(StoreTest, FileWithEngineIndexesOpensAndStaysConsistent) {
  const std::string path = createAndOpen("filetag", fileTagFields());
  addFileTags({"a", "b", "c"});
  m_store->closeAllTables();
  // Joins the first column of all result rows into one string, with nothing added for a null. The
  // table must be closed in the store while this second connection works on the file.
  auto exec = [&path](const char* sql) {
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
      sqlite3_exec(
          db, sql,
          [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0] ? values[0] : "";
            // Zero lets SQLite go on to the next row; another value would abort the statement.
            return 0;
          },
          &result, nullptr);
    }
    // SQLite normally hands out a handle even when the open fails, so the close belongs to both
    // outcomes.
    sqlite3_close(db);
    return result;
  };
  exec("CREATE INDEX records_f1 ON records(f1); CREATE INDEX records_f2 ON records(f2);");

  ASSERT_TRUE(m_store->openTable(path));
  ASSERT_TRUE(m_store->findRecord({"hash", std::string("b")}));
  // The write goes to the record that findRecord has just made current, so b becomes B.
  ASSERT_TRUE(m_store->writeField("hash", std::string("B")));
  ASSERT_TRUE(m_store->beginBatch());
  addFileTags({"d", "e"});
  ASSERT_TRUE(m_store->deleteRecord({"hash", std::string("a")}));
  ASSERT_TRUE(m_store->replaceField({"hash", std::string("e")}, gbk("路径"), std::string("/x")));
  ASSERT_TRUE(m_store->commitBatch());
  ASSERT_TRUE(m_store->purgeDeletedRecords());
  m_store->closeAllTables();

  // The check also compares each index with its table and gives the single row ok when no entry is
  // missing or left over.
  EXPECT_EQ(exec("PRAGMA integrity_check"), "ok");
  // From a, b, c the steps above make B of b, add d and e and drop a, which leaves B, c, d, e. The
  // inner query fixes the order in which the values are joined.
  EXPECT_EQ(exec("SELECT group_concat(f1, ',') FROM (SELECT f1 FROM records ORDER BY id)"),
            "B,c,d,e");
  // x'65' is the letter e as a blob. SQLite never finds a blob equal to a text, so the plain
  // literal 'e' would not match the stored bytes.
  EXPECT_EQ(exec("SELECT f2 FROM records WHERE f1 = x'65'"), "/x");
}

}  // namespace
}  // namespace mirovane::testing
