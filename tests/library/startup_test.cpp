// Start-up opening of the two tables beside the program.
#include "library/startup.h"
#include "library/table_reading.h"

#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "files/file_ops.h"
#include "library/schema.h"
#include "messages/store_messages.h"

#include "tests/library/library_fixture.h"
#include "tests/support/file_system_seams.h"

namespace mirovane::testing {
namespace {

namespace fs = std::filesystem;

// Runs body as a user that file permissions apply to; true when body returned true.
template <typename Body>
bool asUnprivileged(Body body) {
  if (::geteuid() != 0)
    return body();
  const pid_t child = ::fork();
  if (child == 0) {
    const bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 && body();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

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
  ASSERT_EQ(chmod(m_dir.path().c_str(), 0555), 0);
  // Root writes into read-only folders: the start runs as a user the permissions bind.
  EXPECT_TRUE(asUnprivileged([&] {
    auto store = makeSqliteTableStore();
    FieldDescriptionList fields = emptyFieldDescriptionList();
    const std::vector<StartupProblem> problems = startupOpen(*store, fields, m_dir.path());
    return problems.size() == 4u && problems[0].creating && !fs::exists(m_dir.file("data"));
  }));
  chmod(m_dir.path().c_str(), 0755);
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

// Runs body in a child process that ends within two seconds or is killed; true when the
// child ran body to its end and body returned true.
template <typename Body>
bool inChildWithinTwoSeconds(Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(2);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

struct BlockedCase {
  const char* name;
  StartupReason reason;
};

class BlockedTableTest : public StartupTest, public ::testing::WithParamInterface<BlockedCase> {
 protected:
  // Puts the kind of thing the case names where the tag table belongs.
  void place(const std::string& path) {
    ASSERT_TRUE(
        placeInTheWay(GetParam().name, path, m_dir.file("unmounted/drive/taglist.edb"), &m_socket));
  }
  void TearDown() override {
    if (m_socket >= 0)
      ::close(m_socket);
  }
  int m_socket = -1;
};

TEST_P(BlockedTableTest, IsReportedLeftAsItIsAndNeverBlocksTheStart) {
  fs::create_directory(m_dir.file("data"));
  const std::string tags = tagTablePath(m_dir.path());
  place(tags);
  const auto before = fs::symlink_status(tags).type();
  const std::string linkTarget = fs::is_symlink(tags) ? fs::read_symlink(tags).string() : "";
  // A start that would block on the FIFO is killed and fails the test.
  ASSERT_TRUE(inChildWithinTwoSeconds([&] {
    auto store = makeSqliteTableStore();
    FieldDescriptionList fields = emptyFieldDescriptionList();
    return !startupOpen(*store, fields, m_dir.path()).empty();
  }));
  const std::vector<StartupProblem> problems = start(m_dir.path());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].file, tags);
  EXPECT_EQ(problems[0].reason, GetParam().reason);
  EXPECT_FALSE(problems[0].creating);
  // Left as it was, never replaced by a new empty table.
  EXPECT_EQ(fs::symlink_status(tags).type(), before);
  if (!linkTarget.empty()) {
    EXPECT_EQ(fs::read_symlink(tags).string(), linkTarget);
  }
  EXPECT_FALSE(m_store->selectTable("taglist"));
  EXPECT_EQ(m_store->currentTableName(), "filetag");
  // The reason is Chinese; the system's English text may follow only as detail.
  const std::string reason = startupReasonText(problems[0]);
  ASSERT_FALSE(reason.empty());
  EXPECT_GE(static_cast<unsigned char>(reason[0]), 0x80u) << reason;
}

INSTANTIATE_TEST_SUITE_P(, BlockedTableTest,
                         ::testing::Values(BlockedCase{"fifo", StartupReason::NotRegularFile},
                                           BlockedCase{"socket", StartupReason::NotRegularFile},
                                           BlockedCase{"folder", StartupReason::NotRegularFile},
                                           BlockedCase{"dangling link", StartupReason::BrokenLink},
                                           BlockedCase{"link loop", StartupReason::BrokenLink}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST_F(StartupTest, ALinkToATableOpensIt) {
  ASSERT_TRUE(start(m_dir.path()).empty());
  addFileTags({"a"});
  m_store->closeAllTables();
  fs::create_directory(m_dir.file("elsewhere"));
  fs::rename(fileTagTablePath(m_dir.path()), m_dir.file("elsewhere/filetag.edb"));
  fs::create_symlink(m_dir.file("elsewhere/filetag.edb"), fileTagTablePath(m_dir.path()));
  EXPECT_TRUE(start(m_dir.path()).empty());
  EXPECT_EQ(m_store->recordCount(), 1);
}

// A database of another program, with committed changes still only in its WAL.
TEST_F(StartupTest, AForeignDatabaseWithAPendingLogIsNotChangedInAnyByte) {
  fs::create_directory(m_dir.file("data"));
  const std::string original = m_dir.file("other.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(original.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                         "CREATE TABLE t(x); INSERT INTO t VALUES('pending');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::string tags = tagTablePath(m_dir.path());
  // Copied while the connection is open: the WAL holds the only copy of the commits.
  fs::copy_file(original, tags);
  fs::copy_file(original + "-wal", tags + "-wal");
  sqlite3_close(db);
  const std::string mainBytes = readFile(tags);
  const std::string walBytes = readFile(tags + "-wal");
  ASSERT_FALSE(walBytes.empty());

  const std::vector<StartupProblem> problems = start(m_dir.path());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].reason, StartupReason::Foreign);
  EXPECT_EQ(startupReasonText(problems[0]).rfind("文件不是本程序的数据表", 0), 0u);
  m_store->closeAllTables();
  EXPECT_EQ(readFile(tags), mainBytes);
  EXPECT_EQ(readFile(tags + "-wal"), walBytes);
  EXPECT_FALSE(fs::exists(tags + "-shm"));
}

// The same with a hot rollback journal: its writer was killed in the middle of a transaction
// whose changed pages had already spilled into the file.
TEST_F(StartupTest, AForeignDatabaseWithAHotJournalIsNotRolledBack) {
  fs::create_directory(m_dir.file("data"));
  const std::string tags = tagTablePath(m_dir.path());
  const pid_t child = ::fork();
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(tags.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=DELETE; CREATE TABLE t(x);"
                 "INSERT INTO t VALUES(randomblob(3000)); PRAGMA cache_size=2; BEGIN;"
                 "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n<400)"
                 " INSERT INTO t SELECT randomblob(3000) FROM c;"
                 "UPDATE t SET x=randomblob(3000);",
                 nullptr, nullptr, nullptr);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(tags + "-journal")) << "no hot journal to test with";
  const std::string mainBytes = readFile(tags);
  const std::string journalBytes = readFile(tags + "-journal");

  const std::vector<StartupProblem> problems = start(m_dir.path());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].reason, StartupReason::Foreign);
  m_store->closeAllTables();
  EXPECT_EQ(readFile(tags), mainBytes);
  EXPECT_EQ(readFile(tags + "-journal"), journalBytes);
}

TEST_F(StartupTest, ADamagedTableOfOursIsCalledDamagedNotForeign) {
  ASSERT_TRUE(start(m_dir.path()).empty());
  m_store->closeAllTables();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(tagTablePath(m_dir.path()).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE fields", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const std::vector<StartupProblem> problems = start(m_dir.path());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].reason, StartupReason::StoreFailure);
  EXPECT_EQ(startupReasonText(problems[0]).rfind("文件不是本程序的数据表，或已损坏", 0), 0u);
}

// Where the reason comes from our own checks, not from the engine, nothing of it is English.
TEST_F(StartupTest, ReasonsFromOurOwnChecksAreAllChinese) {
  struct Case {
    const char* name;
    const char* sql;  // run on a fresh table of ours, or on a new foreign database
    bool ours;
  };
  for (const Case& c : {Case{"foreign", "CREATE TABLE t(x)", false},
                        Case{"extra table", "CREATE TABLE \"多余\"(x)", true},
                        Case{"layout version", "PRAGMA user_version=99", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string tags = tagTablePath(dir.path());
    if (c.ours) {
      ASSERT_TRUE(start(dir.path()).empty());
      m_store->closeAllTables();
    } else {
      fs::create_directory(dir.file("data"));
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(tags.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const std::vector<StartupProblem> problems = start(dir.path());
    m_store->closeAllTables();
    ASSERT_EQ(problems.size(), 1u);
    const std::string text = startupReasonText(problems[0]);
    EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char ch) { return std::isalpha(ch); }))
        << text;
  }
}

// What a start reports when data/ or a table may not be written. Root may write anywhere, so
// then the start runs in a child process as an unprivileged user.
class ReadOnlyTest : public StartupTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(start(m_dir.path()).empty());
    addFileTags({"a"});
    m_store->closeAllTables();
    for (const std::string& p : {m_dir.path(), m_dir.file("data")})
      ::chmod(p.c_str(), 0755);
  }
};

TEST_F(ReadOnlyTest, AReadOnlyTableOpensForReadingAndIsReportedAsSuch) {
  const std::string fileTag = fileTagTablePath(m_dir.path());
  ASSERT_EQ(::chmod(fileTag.c_str(), 0444), 0);
  ::chmod(tagTablePath(m_dir.path()).c_str(), 0666);
  ::chmod(m_dir.file("data").c_str(), 0777);
  EXPECT_TRUE(asUnprivileged([&] {
    auto store = makeSqliteTableStore();
    FieldDescriptionList fields = emptyFieldDescriptionList();
    const std::vector<StartupProblem> problems = startupOpen(*store, fields, m_dir.path());
    const FieldValue values[] = {std::string(32, 'z'), std::string("p"), std::string("t+")};
    return problems.size() == 1 && problems[0].file == fileTag &&
           problems[0].reason == StartupReason::ReadOnly &&
           startupReasonText(problems[0]).find("只读") != std::string::npos &&
           store->currentTableName() == "filetag" && store->recordCount() == 1 &&
           !store->addRecord(values) && store->recordCount() == 1;
  }));
}

TEST_F(ReadOnlyTest, AnUnwritableDataFolderIsReportedNotAsDamage) {
  ::chmod(tagTablePath(m_dir.path()).c_str(), 0666);
  ::chmod(fileTagTablePath(m_dir.path()).c_str(), 0666);
  ASSERT_EQ(::chmod(m_dir.file("data").c_str(), 0555), 0);
  EXPECT_TRUE(asUnprivileged([&] {
    auto store = makeSqliteTableStore();
    FieldDescriptionList fields = emptyFieldDescriptionList();
    const std::vector<StartupProblem> problems = startupOpen(*store, fields, m_dir.path());
    if (problems.size() != 2)
      return false;
    for (const StartupProblem& p : problems) {
      const std::string text = startupReasonText(p);
      if (p.reason != StartupReason::ReadOnlyFolder || text.find("只读") == std::string::npos ||
          text.find("损坏") != std::string::npos)
        return false;
    }
    return store->recordCount() == 1;
  }));
  // With the tables missing, nothing can be created there: no permission, not damage.
  ::chmod(m_dir.file("data").c_str(), 0777);
  fs::remove(fileTagTablePath(m_dir.path()));
  ::chmod(m_dir.file("data").c_str(), 0555);
  EXPECT_TRUE(asUnprivileged([&] {
    auto store = makeSqliteTableStore();
    FieldDescriptionList fields = emptyFieldDescriptionList();
    const std::vector<StartupProblem> problems = startupOpen(*store, fields, m_dir.path());
    return !problems.empty() && problems.back().file == fileTagTablePath(m_dir.path()) &&
           problems[problems.size() - 2].reason == StartupReason::NoPermission &&
           startupReasonText(problems[problems.size() - 2]).find("无权限") != std::string::npos;
  }));
  ::chmod(m_dir.file("data").c_str(), 0755);
}

TEST_F(StartupTest, TheTableFilesAloneHoldEveryCommittedRecord) {
  ASSERT_TRUE(start(m_dir.path()).empty());
  addFileTags({"a", "b", "c"});
  // Taken while the store is open, as a user copying data/ would.
  const std::string copy = m_dir.file("copy.edb");
  fs::copy_file(fileTagTablePath(m_dir.path()), copy);
  auto other = makeSqliteTableStore();
  ASSERT_TRUE(other->openTable(copy));
  EXPECT_EQ(other->recordCount(), 3);
  other->closeAllTables();
  m_store->closeAllTables();
  // Nothing beside the tables stays after a clean close.
  EXPECT_EQ(entriesIn(m_dir.file("data")), (std::set<std::string>{"taglist.edb", "filetag.edb"}));
}

// Tables written by a build that kept a write-ahead log: a run killed with commits still only
// in the log loses none of them, and the table is self-contained from then on.
TEST_F(StartupTest, ATableWithCommitsStillInAWriteAheadLogKeepsThemAndLosesTheLog) {
  ASSERT_TRUE(start(m_dir.path()).empty());
  addFileTags({"a"});
  m_store->closeAllTables();
  const std::string table = fileTagTablePath(m_dir.path());
  const std::string saved = m_dir.file("saved.edb");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(table.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db,
                   "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                   "INSERT INTO records(id, deleted, f1, f2, f3) VALUES(2, 0, 'b', 'p', 't+');",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  // The files as a killed run leaves them: the second record only in the log.
  fs::copy_file(table, saved);
  fs::copy_file(table + "-wal", saved + "-wal");
  sqlite3_close(db);
  fs::remove(table + "-wal");
  fs::remove(table + "-shm");
  fs::copy_file(saved, table, fs::copy_options::overwrite_existing);
  fs::copy_file(saved + "-wal", table + "-wal");

  EXPECT_TRUE(start(m_dir.path()).empty());
  EXPECT_EQ(m_store->recordCount(), 2);
  m_store->closeAllTables();
  EXPECT_EQ(entriesIn(m_dir.file("data")), (std::set<std::string>{"taglist.edb", "filetag.edb"}));
}

TEST_F(StartupTest, TemporariesOfAKilledRunAreRemovedAtTheNextStart) {
  ASSERT_TRUE(start(m_dir.path()).empty());
  m_store->closeAllTables();
  const pid_t child = ::fork();
  if (child == 0) {
    // A table being created and an export being written when the run is killed.
    const std::string table = files::temporaryPathFor(m_dir.file("data/filetag.edb"));
    std::string text;
    const std::optional<files::OpenedFile> exportFile =
        files::createTemporaryFor(m_dir.file("data/filetag.txt"), &text);
    const bool ok = writeFile(table, "half") && writeFile(table + "-journal", "j") && exportFile &&
                    ::write(exportFile->fd, "x", 1) == 1;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(std::distance(fs::directory_iterator(m_dir.file("data")), {}), 2);
  EXPECT_TRUE(start(m_dir.path()).empty());
  EXPECT_EQ(entriesIn(m_dir.file("data")), (std::set<std::string>{"taglist.edb", "filetag.edb"}));
}

TEST_F(StartupTest, AForgedMoveEntryIsNamedAndNothingItNamesIsTouched) {
  ASSERT_TRUE(start(m_dir.path()).empty());
  m_store->closeAllTables();
  ASSERT_TRUE(writeFile(m_dir.file("mine.txt"), "the user's"));
  // A hand-made entry of a run long gone (pid 0 is no run) whose temporary is a user's file.
  const std::string target = m_dir.file("to/x");
  const std::string entry = m_dir.file("data/.pending-move-0-0");
  std::string text = "mirovane move 1\n";
  for (const std::string& field :
       {target + "0", target, m_dir.file("mine.txt"), std::string("a"), std::string("b")})
    text += std::to_string(field.size()) + "\n" + field + "\n";
  ASSERT_TRUE(writeFile(entry, text));

  const std::vector<StartupProblem> problems = start(m_dir.path());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].file, entry);
  EXPECT_EQ(problems[0].reason, StartupReason::UnsettledMove);
  EXPECT_EQ(startupReasonText(problems[0]), "其中的临时文件不是本程序所建，未作任何改动");
  EXPECT_EQ(readFile(m_dir.file("mine.txt")), "the user's");
  EXPECT_TRUE(fs::exists(entry));
  // Both tables are open all the same.
  EXPECT_TRUE(m_store->selectTable("taglist"));
  EXPECT_TRUE(m_store->selectTable("filetag"));
}

// A journal that holds no commit (its writer died as it created it) stays beside a table until
// an opener that holds the table's write lock removes it; a live writer's journal is its own.
TEST_F(StartupTest, AJournalNoWriterHoldsIsRemovedByTheNextOpenerReaderOrWriter) {
  ASSERT_TRUE(start(m_dir.path()).empty());
  addFileTags({"a"});
  m_store->closeAllTables();
  const std::string table = fileTagTablePath(m_dir.path());
  for (const bool reader : {true, false}) {
    SCOPED_TRACE(reader ? "reader" : "writer");
    ASSERT_TRUE(writeFile(table + "-journal", ""));
    if (reader) {
      StartupProblem problem;
      auto scan = openTableForReading(table, schema::fileTagTableFields(), &problem);
      ASSERT_TRUE(scan) << startupReasonText(problem);
      EXPECT_TRUE(scan->next());
    } else {
      EXPECT_TRUE(start(m_dir.path()).empty());
      EXPECT_EQ(m_store->recordCount(), 1);
      m_store->closeAllTables();
    }
    EXPECT_FALSE(fs::exists(table + "-journal"));
  }

  // A writer at work holds the write lock: what lies beside the table is left to it.
  auto writer = makeSqliteTableStore();
  ASSERT_TRUE(writer->openTable(table));
  ASSERT_TRUE(writer->beginBatch());
  ASSERT_TRUE(writeFile(table + "-journal", ""));
  StartupProblem problem;
  EXPECT_TRUE(openTableForReading(table, schema::fileTagTableFields(), &problem))
      << startupReasonText(problem);
  EXPECT_TRUE(fs::exists(table + "-journal"));
  writer->rollbackBatch();
}

// Our table with a hot journal in a folder nobody may write: the roll-back cannot be done, and
// that is said rather than the torn file read.
TEST_F(StartupTest, AHotJournalThatCannotBeRolledBackIsReportedNotRead) {
  ASSERT_TRUE(start(m_dir.path()).empty());
  m_store->closeAllTables();
  const std::string table = fileTagTablePath(m_dir.path());
  const pid_t child = ::fork();
  if (child == 0) {
    // A transaction whose pages spill into the file before it is killed.
    sqlite3* db = nullptr;
    sqlite3_open(table.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA cache_size=2; BEGIN;"
                 "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n<400)"
                 " INSERT INTO records(id, f1, f2, f3) SELECT n, hex(randomblob(16)), "
                 "hex(randomblob(90)), hex(randomblob(200)) FROM c;",
                 nullptr, nullptr, nullptr);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(fs::exists(table + "-journal")) << "no hot journal to test with";
  ::chmod(m_dir.path().c_str(), 0755);
  ::chmod(table.c_str(), 0444);
  ::chmod(m_dir.file("data").c_str(), 0555);
  EXPECT_TRUE(asUnprivileged([&] {
    StartupProblem problem;
    const bool opened =
        openTableForReading(table, schema::fileTagTableFields(), &problem) != nullptr;
    const std::string text = startupReasonText(problem);
    if (opened || problem.reason != StartupReason::StoreFailure)
      std::fprintf(stderr, "opened: %d, %s\n", opened, text.c_str());
    return !opened && problem.reason == StartupReason::StoreFailure &&
           static_cast<unsigned char>(text[0]) >= 0x80;
  }));
  ::chmod(m_dir.file("data").c_str(), 0755);
  ::chmod(table.c_str(), 0644);
  // Once the folder may be written again, the next opener rolls it back.
  EXPECT_TRUE(start(m_dir.path()).empty());
  EXPECT_EQ(m_store->recordCount(), 0);
  EXPECT_FALSE(fs::exists(table + "-journal"));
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
