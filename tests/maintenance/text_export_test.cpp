#include "maintenance/text_export.h"

#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/file_size_limit.h"
#include "tests/support/file_system_seams.h"
#include "tests/support/gbk.h"
#include "tests/support/run_program.h"
#include "tests/support/store_fixture.h"

namespace mirovane::maintenance {
namespace {

using testing::gbk;
using testing::readFile;
using testing::StoreFixture;
using testing::writeFile;

const char* const kCommaPath = "/mnt/d/照片/a,b.jpg";
const char* const kQuotePath = "/mnt/d/说\"明\".txt";
const char* const kCrLfPath = "/mnt/e/two\r\nlines";
const char* const kLfPath = "/mnt/e/lf\nonly";

void fillTags(StoreFixture& fx) {
  fx.addTag(-1, 0, "A");
  fx.addTag(0, 1, "中文标签");
  fx.addTag(-1, 2, "");
  fx.addTag(2, 3, "abcdefghijklmnopqrstuvwxy");  // stored cut to 20 bytes
}

void fillFileTags(StoreFixture& fx) {
  fx.addFileTag("0123456789abcdef0123456789abcdef", kCommaPath, "旅行+家人+");
  fx.addFileTag("fedcba9876543210fedcba9876543210", kQuotePath, "");
  fx.addFileTag("", kCrLfPath, "x+");
  fx.addFileTag("00000000000000000000000000000000", kLfPath, "a,b+");
}

// Names in the data folder that belong to an export of `name` other than the file itself.
std::vector<std::string> leftovers(const StoreFixture& fx, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(fx.dir.path() + "/data")) {
    std::string file = entry.path().filename().string();
    if (file != name && file.find(name) != std::string::npos)
      out.push_back(file);
  }
  return out;
}

struct ExportCase {
  const char* name;
  const char* table;
  void (*fill)(StoreFixture&);
  const char* expectedUtf8;  // converted to GBK as a whole
};

void PrintTo(const ExportCase& c, std::ostream* os) {
  *os << c.name;
}

const ExportCase kExportCases[] = {
    {"EmptyTagTable", schema::kTagTable, nullptr, "父ID,本ID,标签内容\r\n"},
    {"EmptyFileTagTable", schema::kFileTagTable, nullptr, "hash,路径,标签\r\n"},
    {"TagTable", schema::kTagTable, fillTags,
     "父ID,本ID,标签内容\r\n"
     "-1,0,A\r\n"
     "0,1,中文标签\r\n"
     "-1,2,\r\n"
     "2,3,abcdefghijklmnopqrst\r\n"},
    {"FileTagTable", schema::kFileTagTable, fillFileTags,
     "hash,路径,标签\r\n"
     "0123456789abcdef0123456789abcdef,\"/mnt/d/照片/a,b.jpg\",旅行+家人+\r\n"
     "fedcba9876543210fedcba9876543210,\"/mnt/d/说\"\"明\"\".txt\",\r\n"
     ",\"/mnt/e/two\r\nlines\",x+\r\n"
     "00000000000000000000000000000000,\"/mnt/e/lf\nonly\",\"a,b+\"\r\n"},
};

class ExportBytesTest : public ::testing::TestWithParam<ExportCase> {};

// Through the store, and through a one-pass scan of the table file with no store in between.
TEST_P(ExportBytesTest, WritesExactBytesReplacingTheOldFile) {
  const ExportCase& c = GetParam();
  for (const bool scanned : {false, true}) {
    SCOPED_TRACE(scanned ? "scan" : "store");
    StoreFixture fx;
    if (c.fill)
      c.fill(fx);
    const std::string path = fx.dataFile(std::string(c.table) + ".txt");
    // A longer previous export must not survive in any part.
    ASSERT_TRUE(writeFile(path, std::string(5000, 'x') + "\r\n"));

    ExportResult result;
    if (scanned) {
      auto scan = TableScanner::open(fx.dataFile(std::string(c.table) + ".edb"));
      ASSERT_TRUE(scan);
      result = exportScan(*scan, path);
    } else {
      result = exportTable(*fx.store, c.table, path);
      EXPECT_EQ(fx.store->currentTableName(), c.table);
    }

    ASSERT_TRUE(result.ok()) << result.detail;
    EXPECT_EQ(readFile(path), gbk(c.expectedUtf8));
    EXPECT_TRUE(leftovers(fx, std::string(c.table) + ".txt").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, ExportBytesTest, ::testing::ValuesIn(kExportCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExportTableTest, TargetThatCannotBeReplacedIsReported) {
  StoreFixture fx;
  fillTags(fx);
  const std::string path = fx.dataFile("taglist.txt");
  std::filesystem::create_directory(path);

  ExportResult result = exportTable(*fx.store, schema::kTagTable, path);

  EXPECT_EQ(result.error, ExportError::CannotReplace);
  EXPECT_FALSE(result.detail.empty());
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_TRUE(leftovers(fx, "taglist.txt").empty());
}

TEST(ExportTableTest, MissingFolderMeansNoFileCanBeCreated) {
  StoreFixture fx;
  const std::string path = fx.dir.file("gone/taglist.txt");

  ExportResult result = exportTable(*fx.store, schema::kTagTable, path);

  EXPECT_EQ(result.error, ExportError::CannotCreate);
  EXPECT_FALSE(std::filesystem::exists(fx.dir.file("gone")));
}

// A write that fails halfway (here: the process may not grow files beyond 64 bytes, as on a
// full disk) leaves the previous export whole.
TEST(ExportTableTest, FailedWriteKeepsThePreviousExport) {
  StoreFixture fx;
  fillFileTags(fx);
  const std::string path = fx.dataFile("filetag.txt");
  const std::string previous = "hash,old\r\n";
  ASSERT_TRUE(writeFile(path, previous));

  ExportResult result;
  {
    testing::FileSizeLimit limit(64);
    result = exportTable(*fx.store, schema::kFileTagTable, path);
  }

  EXPECT_EQ(result.error, ExportError::WriteFailed);
  EXPECT_EQ(readFile(path), previous);
  EXPECT_TRUE(leftovers(fx, "filetag.txt").empty());
}

// The store's own table is never replaced by an export written to its path.
TEST(ExportTableTest, TableFileTheStoreHoldsIsNeverTheTarget) {
  StoreFixture fx;
  fillFileTags(fx);
  const std::string table = fx.dataFile("filetag.edb");
  const std::string before = readFile(table);
  ASSERT_FALSE(before.empty());

  ExportResult result = exportTable(*fx.store, schema::kFileTagTable, table);

  EXPECT_EQ(result.error, ExportError::CannotReplace);
  EXPECT_EQ(readFile(table), before);
  EXPECT_TRUE(leftovers(fx, "filetag.edb").empty());
  EXPECT_EQ(fx.records(schema::kFileTagTable).size(), 4u);
  fx.reopen();
  EXPECT_EQ(fx.records(schema::kFileTagTable).size(), 4u);
}

// A run killed while writing its export leaves the previous export whole and only a temporary
// beside it, which the next start removes.
TEST(ExportTableTest, KilledExportLeavesATemporaryTheNextStartRemoves) {
  StoreFixture fx;
  ASSERT_TRUE(fx.store->selectTable(schema::kFileTagTable));
  ASSERT_TRUE(fx.store->beginBatch());
  // Far more than one flush of the writer, so the kill falls in the middle of writing.
  for (int i = 0; i < 3000; ++i) {
    const std::vector<FieldValue> values{std::string(32, 'a'),
                                         "/mnt/d/" + std::to_string(i) + std::string(150, 'p'),
                                         std::string(400, 't') + "+"};
    ASSERT_TRUE(fx.store->addRecord(values));
  }
  ASSERT_TRUE(fx.store->commitBatch());
  const std::string path = fx.dataFile("filetag.txt");
  const std::string previous = "hash,old\r\n";
  ASSERT_TRUE(writeFile(path, previous));
  fx.store->closeAllTables();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<TableStore> store = testing::openProgramTables(fx.programDir());
    // Growing the file past 64 KiB raises SIGXFSZ; the handler turns it into a hard kill.
    ::signal(SIGXFSZ, [](int) { ::raise(SIGKILL); });
    const rlimit limit{64 * 1024, 64 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
      ::_exit(2);
    exportTable(*store, schema::kFileTagTable, path);
    ::_exit(0);  // never killed: the export did not write past the limit
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "export not killed";

  const std::vector<std::string> left = leftovers(fx, "filetag.txt");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind(".filetag.txt.", 0), 0u) << left[0];
  EXPECT_GT(std::filesystem::file_size(fx.dataFile(left[0])), 0u);
  EXPECT_EQ(readFile(path), previous);

  fx.reopen();
  EXPECT_EQ(testing::entriesIn(fx.dir.file("data")),
            (std::set<std::string>{"taglist.edb", "filetag.edb", "filetag.txt"}));
  EXPECT_EQ(readFile(path), previous);
}

TEST(ExportTableTest, TableThatIsNotOpenIsNotExportedUnderItsName) {
  StoreFixture fx;
  fillFileTags(fx);
  const std::string path = fx.dir.file("other.txt");

  ExportResult result = exportTable(*fx.store, "nosuchtable", path);

  EXPECT_EQ(result.error, ExportError::NoSuchTable);
  EXPECT_FALSE(std::filesystem::exists(path));
}

std::string hexField(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out = "=";
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// An independent CSV reader must get back exactly the stored fields of every record.
TEST(ExportTableTest, PythonCsvReaderGetsBackEveryField) {
  const std::string python = MIROVANE_PYTHON3;
  if (python.empty())
    GTEST_SKIP() << "no python3 found at configure time";
  StoreFixture fx;
  fillFileTags(fx);
  const std::string path = fx.dataFile("filetag.txt");
  ASSERT_TRUE(exportTable(*fx.store, schema::kFileTagTable, path).ok());

  std::string expected =
      hexField("hash") + "," + hexField(gbk("路径")) + "," + hexField(gbk("标签")) + "\n";
  for (const auto& record : fx.records(schema::kFileTagTable)) {
    for (std::size_t f = 0; f < record.size(); ++f)
      expected += (f ? "," : "") + hexField(std::get<std::string>(record[f]));
    expected += "\n";
  }
  const testing::ProgramRun reader =
      testing::runProgram(fx.dir.path(), python, {MIROVANE_CSV_READER, path});

  ASSERT_EQ(reader.status, 0) << "reader failed: " << reader.out << reader.err;
  EXPECT_EQ(reader.out, expected);
}

}  // namespace
}  // namespace mirovane::maintenance
