// Moving a file so that its record follows, with a child process killed at each step of the
// move and the next start settling what it left: the file at exactly one place, no temporary
// left, its record naming where it is.
#include "tagging/file_ops.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/schema.h"
#include "library/startup.h"
#include "library/table_store.h"
#include "messages/store_messages.h"
#include "tests/support/failing_store.h"
#include "tests/support/file_system_seams.h"
#include "tests/support/temp_dir.h"

namespace mirovane::tagging {
namespace {

using files::MoveStep;
using mirovane::testing::readFile;
using mirovane::testing::TempDir;
using mirovane::testing::writeFile;
namespace fs = std::filesystem;

// A program folder with both tables, a file in files/ with a record, and a target folder.
class MoveFixture {
 public:
  // Leaves no store open: the local one is destroyed when the constructor ends, so a test or its
  // forked child opens the tables itself, as a program start would.
  MoveFixture() {
    fs::create_directory(m_dir.file("files"));
    fs::create_directory(m_dir.file("to"));
    // Over one copy chunk, so that a copy can be caught half written.
    m_content.assign((1 << 20) + (1 << 19), 'm');
    writeFile(from(), m_content);
    std::unique_ptr<TableStore> store = open();
    // Values are in field order: hash, path, tags. This unrelated record comes first and has the
    // same tags, so a rewrite that hits the wrong record shows up; the moved file's record is at
    // index 1 of recordPaths().
    const FieldValue other[] = {std::string(32, 'b'), std::string("/elsewhere/b"),
                                std::string("t+")};
    const FieldValue record[] = {std::string(32, 'a'), from(), std::string("t+")};
    store->addRecord(other);
    store->addRecord(record);
  }
  // Runs start-up opening on the folder, which is also what settles an interrupted move.
  // m_problems is replaced on each call and so describes the latest opening.
  std::unique_ptr<TableStore> open() {
    auto store = makeSqliteTableStore();
    FieldDescriptionList fields = emptyFieldDescriptionList();
    m_problems = startupOpen(*store, fields, m_dir.path());
    return store;
  }
  std::string from() const { return m_dir.file("files/report.txt"); }
  std::string to() const { return m_dir.file("to/report.txt"); }
  // 路径 of every record, in table order.
  std::vector<std::string> recordPaths(TableStore& store) {
    std::vector<std::string> out;
    store.selectTable(schema::kFileTagTable);
    store.goToFirstRecord();
    for (std::int64_t i = 0, n = store.recordCount(); i < n; ++i, store.skip())
      out.push_back(store.readText(schema::kPathField));
    return out;
  }
  TempDir m_dir;
  std::string m_content;
  std::vector<StartupProblem> m_problems;
};

TEST(MoveWithRecord, MovesAndRewritesTheRecordLeavingNoJournal) {
  // The fixture is built anew in each pass, because the first move takes the file away from its
  // source path.
  for (bool cross : {false, true}) {
    SCOPED_TRACE(cross ? "across file systems" : "same file system");
    MoveFixture f;
    std::unique_ptr<TableStore> store = f.open();
    // files/ and to/ are different folders, so a rename between them gives EXDEV and the move has
    // to copy. The copy's final rename stays within one folder and goes through.
    mirovane::testing::CrossDeviceFileSystem crossDevice;
    const MoveResult r =
        cross ? moveWithRecord(*store, f.from(), f.to(), f.from(), f.to(), crossDevice)
              : moveWithRecord(*store, f.from(), f.to(), f.from(), f.to());
    EXPECT_TRUE(r.moved) << r.reason;
    EXPECT_FALSE(r.recordPending);
    EXPECT_EQ(readFile(f.to()), f.m_content);
    EXPECT_FALSE(fs::exists(f.from()));
    EXPECT_EQ(f.recordPaths(*store), (std::vector<std::string>{"/elsewhere/b", f.to()}));
    // Journal entries are kept in data/ beside the tables, so comparing the whole folder shows
    // that none is left.
    EXPECT_EQ(mirovane::testing::entriesIn(f.m_dir.file("data")),
              (std::set<std::string>{"taglist.edb", "filetag.edb"}));
  }
}

TEST(MoveWithRecord, ATargetPathThatDoesNotFitIsRefusedBeforeAnythingMoves) {
  MoveFixture f;
  std::unique_ptr<TableStore> store = f.open();
  // Exactly the width fits; one byte more does not.
  const std::string fits = "/x/" + std::string(schema::kPathWidth - 3, 'a');
  EXPECT_TRUE(fitsPathField(fits));
  EXPECT_FALSE(fitsPathField(fits + "b"));
  // The file name alone fills the width, so with the folder in front the path is too long wherever
  // the temporary folder lies.
  const std::string longTarget = f.m_dir.file("to/") + std::string(schema::kPathWidth, 'n');
  const MoveResult r = moveWithRecord(*store, f.from(), longTarget, f.from(), longTarget);
  EXPECT_FALSE(r.moved);
  EXPECT_NE(r.reason.find("200"), std::string::npos) << r.reason;
  EXPECT_EQ(readFile(f.from()), f.m_content);
  EXPECT_TRUE(mirovane::testing::entriesIn(f.m_dir.file("to")).empty());
  EXPECT_EQ(f.recordPaths(*store)[1], f.from());
}

TEST(MoveWithRecord, ASourceThatCannotBeRemovedIsReportedNotMoved) {
  MoveFixture f;
  std::unique_ptr<TableStore> store = f.open();
  mirovane::testing::SourceStuckFileSystem stuck;
  const MoveResult r = moveWithRecord(*store, f.from(), f.to(), f.from(), f.to(), stuck);
  EXPECT_FALSE(r.moved);
  EXPECT_EQ(r.reason, fileErrorText(files::FileError::SourceKept));
  EXPECT_EQ(readFile(f.from()), f.m_content);
  // The copy is made before the source's removal is tried, so an empty folder here means that the
  // copy was taken back after the removal failed.
  EXPECT_TRUE(mirovane::testing::entriesIn(f.m_dir.file("to")).empty());
  EXPECT_EQ(f.recordPaths(*store)[1], f.from());
  EXPECT_EQ(mirovane::testing::entriesIn(f.m_dir.file("data")),
            (std::set<std::string>{"taglist.edb", "filetag.edb"}));
}

TEST(MoveWithRecord, ARecordThatCannotBeRewrittenNowIsRewrittenAtTheNextStart) {
  MoveFixture f;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave through _exit: returning would run the fixture's destructor, deleting the
  // folder the parent is about to check, and would carry on with the test run in a second process.
  // Its own findings reach the parent as the exit status.
  if (child == 0) {
    std::unique_ptr<TableStore> store = f.open();
    // Writes are counted from this construction, so those made while opening the tables do not use
    // up the count and 1 means the first write of the move.
    mirovane::testing::FailingStore failing(*store);
    failing.failWrite = 1;  // the record's rewrite, as on a full disk
    const MoveResult r = moveWithRecord(failing, f.from(), f.to(), f.from(), f.to());
    ::_exit(r.moved && r.recordPending ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readFile(f.to()), f.m_content);
  EXPECT_EQ(mirovane::testing::entriesIn(f.m_dir.file("data")).size(), 3u);  // the journal entry

  // Stands for the next start: the parent opens the tables after the child is gone, and that
  // opening alone has to bring the record up to date from the journal entry.
  std::unique_ptr<TableStore> store = f.open();
  EXPECT_EQ(f.recordPaths(*store), (std::vector<std::string>{"/elsewhere/b", f.to()}));
  EXPECT_EQ(mirovane::testing::entriesIn(f.m_dir.file("data")),
            (std::set<std::string>{"taglist.edb", "filetag.edb"}));
}

// One kill: the step at which the child dies, whether the move has to copy, and the expected
// outcome. The dividing point is InPlace: before it the next start goes back to the source, from
// it on the move is finished. CrossCopyInPlace, for example, dies while the source still exists,
// so the next start has to remove it.
struct KillCase {
  const char* name;
  MoveStep step;
  bool crossDevice;
  bool endsAtTarget;  // where the next start finds the file
};

class KilledMove : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledMove, NextStartLeavesTheFileAtOnePlaceWithItsRecordNamingIt) {
  const KillCase& c = GetParam();
  MoveFixture f;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<TableStore> store = f.open();
    // SIGKILL cannot be caught, so no destructor or clean-up runs in the child and the folders
    // stay as they were at the step.
    mirovane::testing::KillAtStepFileSystem killer(c.step, c.crossDevice);
    moveWithRecord(*store, f.from(), f.to(), f.from(), f.to(), killer);
    ::_exit(0);  // the step was never reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that gets past the move exits normally and fails here, so a case whose step is not
  // reached cannot pass unnoticed.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not killed at the step";

  std::unique_ptr<TableStore> store = f.open();
  // These are the problems of the opening just above; the child's went into its own copy of the
  // fixture.
  EXPECT_TRUE(f.m_problems.empty());
  const std::string place = c.endsAtTarget ? f.to() : f.from();
  const std::string other = c.endsAtTarget ? f.from() : f.to();
  EXPECT_EQ(readFile(place), f.m_content);
  EXPECT_FALSE(fs::exists(other));
  // Whole folders are compared, not just the two paths, so a half-written copy under a temporary
  // name would be seen too.
  EXPECT_EQ(mirovane::testing::entriesIn(f.m_dir.file("to")),
            c.endsAtTarget ? std::set<std::string>{"report.txt"} : std::set<std::string>{});
  EXPECT_EQ(mirovane::testing::entriesIn(f.m_dir.file("files")),
            c.endsAtTarget ? std::set<std::string>{} : std::set<std::string>{"report.txt"});
  EXPECT_EQ(mirovane::testing::entriesIn(f.m_dir.file("data")),
            (std::set<std::string>{"taglist.edb", "filetag.edb"}));
  EXPECT_EQ(f.recordPaths(*store), (std::vector<std::string>{"/elsewhere/b", place}));
}

// The copy and source-removal steps are listed with crossDevice true, since a plain rename has no
// such stages. GoogleTest builds the test names from the lambda's result, so case names must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    , KilledMove,
    ::testing::Values(KillCase{"SameRecorded", MoveStep::Recorded, false, false},
                      KillCase{"SameRenamed", MoveStep::InPlace, false, true},
                      KillCase{"SameRecordUpdated", MoveStep::RecordUpdated, false, true},
                      KillCase{"CrossRecorded", MoveStep::Recorded, true, false},
                      KillCase{"CrossCopyHalfWritten", MoveStep::CopyStarted, true, false},
                      KillCase{"CrossCopyWritten", MoveStep::CopyWritten, true, false},
                      KillCase{"CrossCopyInPlace", MoveStep::InPlace, true, true},
                      KillCase{"CrossSourceRemoved", MoveStep::SourceRemoved, true, true},
                      KillCase{"CrossRecordUpdated", MoveStep::RecordUpdated, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirovane::tagging
