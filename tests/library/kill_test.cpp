// A writer killed (SIGKILL) at many points of large batches, as an import, an untag and a bulk
// tag run them: afterwards every kind of opener (a reader's one pass, a writer's store, the
// window's start-up) finds exactly the records of the last commit and nothing beside the
// tables.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library/schema.h"
#include "library/startup.h"
#include "library/table_reading.h"
#include "messages/store_messages.h"
#include "tests/library/counting_vfs.h"
#include "tests/support/file_system_seams.h"
#include "tests/support/temp_dir.h"

namespace mirovane::testing {
namespace {

namespace fs = std::filesystem;

struct Rec {
  std::string hash, path, tags;
  bool operator==(const Rec&) const = default;
};
using Records = std::vector<Rec>;

constexpr int kPerImport = 2500;

std::string hashOf(int set, int j) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x%08x%016x", set, j, set * 7919 + j);
  return buf;
}

// The batches in turn: two imports, then a bulk tag of both or an untag of the first.
enum class Kind { Import, Tag, Untag };
Kind kindOf(int batch) {
  if (batch % 3 != 2)
    return Kind::Import;
  return (batch / 3) % 2 == 0 ? Kind::Tag : Kind::Untag;
}
int importSet(int batch) {
  return batch / 3 * 2 + batch % 3;
}

// What the table holds once `batches` batches have committed.
Records modelAfter(int batches) {
  Records records;
  for (int b = 0; b < batches; ++b) {
    const int first = b / 3 * 2;  // the two sets of this round
    switch (kindOf(b)) {
      case Kind::Import:
        for (int j = 0; j < kPerImport; ++j) {
          records.push_back({hashOf(importSet(b), j),
                             "/home/user/pictures/" + std::string(150, 'p') + std::to_string(j),
                             "t" + std::to_string(b) + "+" + std::string(60, 'x') + "+"});
        }
        break;
      case Kind::Tag:
        for (Rec& r : records) {
          if (r.hash.starts_with(hashOf(first, 0).substr(0, 8)) ||
              r.hash.starts_with(hashOf(first + 1, 0).substr(0, 8)))
            r.tags = "tagged" + std::to_string(b) + "+";
        }
        break;
      case Kind::Untag:
        std::erase_if(records, [&](const Rec& r) {
          return r.hash.starts_with(hashOf(first, 0).substr(0, 8));
        });
        break;
    }
  }
  return records;
}

// Runs batch b on the store's file-tag table as one transaction; false on any failure.
bool runBatch(TableStore& store, int b) {
  if (!store.selectTable(schema::kFileTagTable) || !store.beginBatch())
    return false;
  bool ok = true;
  const Records before = modelAfter(b);
  const Records after = modelAfter(b + 1);
  switch (kindOf(b)) {
    case Kind::Import:
      for (std::size_t i = before.size(); ok && i < after.size(); ++i) {
        const FieldValue values[] = {after[i].hash, after[i].path, after[i].tags};
        ok = store.addRecord(values);
      }
      break;
    case Kind::Tag:
      for (std::size_t i = 0; ok && i < after.size(); ++i) {
        if (after[i].tags != before[i].tags)
          ok = store.replaceField({schema::kHashField, after[i].hash}, schema::kTagsField,
                                  after[i].tags);
      }
      break;
    case Kind::Untag: {
      std::set<std::string> kept;
      for (const Rec& r : after)
        kept.insert(r.hash);
      for (std::size_t i = 0; ok && i < before.size(); ++i) {
        if (!kept.contains(before[i].hash))
          ok = store.deleteRecord({schema::kHashField, before[i].hash});
      }
      ok = ok && store.purgeDeletedRecords();
      break;
    }
  }
  if (!ok) {
    store.rollbackBatch();
    return false;
  }
  return store.commitBatch();
}

Records storeRecords(TableStore& store) {
  Records out;
  if (!store.selectTable(schema::kFileTagTable))
    return out;
  store.goToFirstRecord();
  for (std::int64_t i = 0; i < store.recordCount(); ++i, store.skip()) {
    out.push_back({store.readText(1), store.readText(2), store.readText(3)});
    if (store.isDeleted())
      out.back().hash += " (deleted)";
  }
  return out;
}

std::set<std::string> tablesOnly() {
  return {schema::kTagTableFile, schema::kFileTagTableFile};
}

class KilledWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    installCountingVfs();
    fs::create_directories(dataDir());
    auto store = makeSqliteTableStore();
    FieldDescriptionList fields = emptyFieldDescriptionList();
    ASSERT_TRUE(startupOpenFolder(*store, fields, dataDir()).empty());
  }
  std::string dataDir() const { return m_dir.file("data"); }

  // A writer that opens the library as the command-line tool's writers do and runs batches
  // from `from` on until it is killed, telling through fd each batch that committed.
  [[noreturn]] void writer(int from, int fd, int killAtWrite) {
    auto store = makeSqliteTableStore();
    FieldDescriptionList fields = emptyFieldDescriptionList();
    if (!startupOpenFolder(*store, fields, dataDir()).empty())
      ::_exit(3);
    killAtDatabaseWrite(killAtWrite);
    for (int b = from;; ++b) {
      if (!runBatch(*store, b))
        ::_exit(4);
      if (::write(fd, &b, sizeof b) != sizeof b)
        ::_exit(5);
    }
  }

  // Kills a writer starting at batch `from` and returns how many batches the file may hold:
  // those the writer reported, and perhaps the one whose commit ended as it was killed.
  std::pair<int, int> killWriter(int from, int killAtWrite, int delayMs) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      writer(from, fds[1], killAtWrite);
    }
    ::close(fds[1]);
    int reported = from;
    // A writer killed after a delay first commits a batch, however slow the build: the kill
    // then falls anywhere in the batches after it.
    int b = 0;
    if (killAtWrite == 0 && ::read(fds[0], &b, sizeof b) == sizeof b)
      reported = b + 1;
    // A writer meant to die at a write gets some seconds to reach it.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(killAtWrite > 0 ? 10000 : delayMs);
    int status = 0;
    pid_t ended = 0;
    while (ended == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ended = ::waitpid(child, &status, WNOHANG);
    }
    if (ended == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(WIFSIGNALED(status)) << "writer ended by itself: " << WEXITSTATUS(status);
    while (::read(fds[0], &b, sizeof b) == sizeof b)
      reported = b + 1;
    ::close(fds[0]);
    return {reported, reported + 1};
  }

  // Copies the data folder as the kill left it, for one opener.
  std::string copyFor(const std::string& name) {
    const std::string program = m_dir.file(name);
    fs::remove_all(program);
    fs::create_directories(program + "/data");
    for (const auto& e : fs::directory_iterator(dataDir()))
      fs::copy_file(e.path(), program + "/data/" + e.path().filename().string());
    return program;
  }

  TempDir m_dir;
};

TEST_F(KilledWriter, EveryOpenerFindsTheLastCommitAndNothingBesideTheTables) {
  int committed = 0;
  int hotJournals = 0;
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", from batch " + std::to_string(committed));
    // Even rounds die inside a commit, at a write to the table file; odd ones after a delay.
    const int killAtWrite = round % 2 == 0 ? 1 + (round * 11) % 40 : 0;
    const auto [low, high] = killWriter(committed, killAtWrite, 15 + (round * 37) % 200);
    if (fs::exists(dataDir() + "/" + schema::kFileTagTableFile + "-journal"))
      ++hotJournals;
    const Records candidates[] = {modelAfter(low), modelAfter(high)};

    // The command-line tool's readers.
    {
      const std::string data = copyFor("reader") + "/data";
      StartupProblem problem;
      auto scan = openTableForReading(data + "/" + schema::kFileTagTableFile,
                                      schema::fileTagTableFields(), &problem);
      ASSERT_TRUE(scan) << startupReasonText(problem);
      Records read;
      while (scan->next())
        read.push_back({std::string(scan->text(0)) + (scan->deleted() ? " (deleted)" : ""),
                        std::string(scan->text(1)), std::string(scan->text(2))});
      ASSERT_FALSE(scan->failure());
      scan.reset();
      EXPECT_TRUE(read == candidates[0] || read == candidates[1]) << read.size() << " records";
      EXPECT_EQ(entriesIn(data), tablesOnly());
    }
    // A writer (the tool's writing commands) and the window, each through start-up opening.
    for (const bool window : {false, true}) {
      const std::string program = copyFor(window ? "window" : "writer");
      auto store = makeSqliteTableStore();
      FieldDescriptionList fields = emptyFieldDescriptionList();
      const std::vector<StartupProblem> problems =
          window ? startupOpen(*store, fields, program)
                 : startupOpenFolder(*store, fields, program + "/data");
      ASSERT_TRUE(problems.empty()) << startupReasonText(problems.front());
      const Records read = storeRecords(*store);
      EXPECT_TRUE(read == candidates[0] || read == candidates[1]) << read.size() << " records";
      store->closeAllTables();
      EXPECT_EQ(entriesIn(program + "/data"), tablesOnly());
    }
    // The next writer goes on from what the window found.
    auto store = makeSqliteTableStore();
    FieldDescriptionList fields = emptyFieldDescriptionList();
    ASSERT_TRUE(startupOpenFolder(*store, fields, dataDir()).empty());
    committed = storeRecords(*store) == candidates[1] ? high : low;
  }
  // The kills inside commits left journals to roll back; the test would prove little without.
  EXPECT_GT(hotJournals, 0);
  EXPECT_GT(committed, 6);
}

}  // namespace
}  // namespace mirovane::testing
