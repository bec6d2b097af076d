// Several members on one server library: concurrent tagging processes, the later assignment,
// adding tags from two stores, a tree save racing another's, libraries kept apart, texts as
// a psql user reads them, a read-only role, and a server stopped in the middle of a batch.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <map>
#include <set>

#include "library/schema.h"
#include "library/store_failure.h"
#include "messages/store_messages.h"
#include "pgstore/pg_table_store.h"
#include "pgstore/server_startup.h"
#include "tests/pgstore/pg_cluster.h"
#include "tests/support/gbk.h"

namespace mirovane::testing {
namespace {

using pgstore::makePgTableStore;
using pgstore::PgTableStore;

std::string uniqueLibrary() {
  // current_test_info() is null outside a running test, so call this only from a test body or
  // SetUp. The name, such as "MembersTest.ANewerSchemaIsRefused", keeps tests that share the
  // cluster out of each other's records.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(test->test_suite_name()) + "." + test->name();
}

// Opens a library by the startup path and expects no problems. The check does not stop the test,
// so a store that failed to open is still returned. Callers tag files right afterwards and so
// count on the file tag table being the current one.
std::unique_ptr<PgTableStore> openLibrary(const std::string& conninfo, const std::string& library) {
  auto store = makePgTableStore({conninfo, library});
  FieldDescriptionList fields = emptyFieldDescriptionList();
  const std::vector<StartupProblem> problems = pgstore::startupOpenServer(*store, fields);
  EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems[0].detail);
  return store;
}

// What the window's and the tool's tagging does for one file: replace the tags of its record,
// or add a record.
bool tagFile(TableStore& store, const std::string& hash, const std::string& tags) {
  // An earlier call may have left the store at a later record, so the search is always started
  // from the first.
  store.goToFirstRecord();
  if (store.findRecord({schema::kHashField, hash}))
    return store.replaceField(schema::kTagsField, tags);
  // The values stand in column order: hash, path, tags. The tests read them back as fields 1, 2
  // and 3.
  const FieldValue values[] = {hash, "/files/" + hash, tags};
  return store.addRecord(values);
}

// A multimap, because a hash recorded twice must show as two entries; a map would hide the second.
// The call leaves the file tag table selected and moves the current record.
std::multimap<std::string, std::string> tagsByHash(TableStore& store) {
  std::multimap<std::string, std::string> all;
  store.selectTable(schema::kFileTagTable);
  store.goToFirstRecord();
  // The count is taken once, before the first step.
  for (std::int64_t i = 0, n = store.recordCount(); i < n; ++i) {
    all.emplace(store.readText(1), store.readText(3));
    store.skip();
  }
  return all;
}

class MembersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MIROVANE_REQUIRE_CLUSTER(cluster);
    m_cluster = cluster;
    m_library = uniqueLibrary();
  }
  // Not owned: the fixture only borrows the cluster and never deletes it.
  PgCluster* m_cluster = nullptr;
  std::string m_library;
};

TEST_F(MembersTest, EightProcessesTaggingOverlappingFilesLoseNothingAndDuplicateNothing) {
  constexpr int kMembers = 8;
  constexpr int kFiles = 1000;
  constexpr int kShift = 500;  // member p tags files p*500 .. p*500+999
  // The store is dropped as soon as it has opened. The library is thus set up before the members
  // start, and no connection of this test is carried over the fork, where parent and child would
  // share one socket.
  openLibrary(m_cluster->conninfo(), m_library);
  std::vector<pid_t> children;
  for (int p = 0; p < kMembers; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Each child makes its own store and so its own connection.
      auto store = makePgTableStore({m_cluster->conninfo(), m_library});
      FieldDescriptionList fields = emptyFieldDescriptionList();
      // The child reports through ok and its exit status, because a failed gtest check in a forked
      // process would not reach the parent's results.
      bool ok = pgstore::startupOpenServer(*store, fields).empty();
      // Batches of a few files, as a selection in the window gives them.
      for (int i = 0; ok && i < kFiles; i += 4) {
        ok = store->beginBatch();
        for (int j = i; ok && j < i + 4; ++j)
          ok = tagFile(*store, "h" + std::to_string(p * kShift + j), "m" + std::to_string(p) + "+");
        // The comma expression rolls the failed batch back and yields false, which also ends the
        // outer loop.
        ok = ok ? store->commitBatch() : (store->rollbackBatch(), false);
      }
      // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would
      // run and flush a second time.
      _exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED comes first because the exit status means something only if the child was not
    // ended by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto store = openLibrary(m_cluster->conninfo(), m_library);
  const std::multimap<std::string, std::string> all = tagsByHash(*store);
  std::set<std::string> distinct;
  for (const auto& [hash, tags] : all)
    distinct.insert(hash);
  // Two members adding the same new file at once could each miss the other's record and both add
  // one. all would then hold more entries than there are distinct hashes.
  EXPECT_EQ(distinct.size(), all.size()) << "a fingerprint was recorded twice";
  // The last member starts at 7 * 500 = 3500 and tags 1000 files, so h0 to h4499 make 4500
  // records.
  EXPECT_EQ(all.size(), static_cast<std::size_t>((kMembers - 1) * kShift + kFiles));
  for (int h = 0; h < (kMembers - 1) * kShift + kFiles; ++h) {
    auto it = all.find("h" + std::to_string(h));
    ASSERT_NE(it, all.end()) << h;
    // Only the members whose range covers the file may have written its tags last.
    const int member = std::stoi(it->second.substr(1));
    // For "m2+" substr(1) leaves "2+" and stoi stops at the plus, giving 2. File 1200 may carry m1
    // (500 to 1499) or m2 (1000 to 1999), but no other.
    EXPECT_TRUE(member * kShift <= h && h < member * kShift + kFiles) << h << " " << it->second;
  }
}

TEST_F(MembersTest, LaterAssignmentStandsAndAddingFromTwoStoresKeepsBoth) {
  // Both stores are opened before either writes, so each starts from an empty table.
  auto first = openLibrary(m_cluster->conninfo(), m_library);
  auto second = openLibrary(m_cluster->conninfo(), m_library);
  ASSERT_TRUE(tagFile(*first, "f", "a+"));
  // The second store's records were read before that write: its write must still see it.
  ASSERT_TRUE(tagFile(*second, "f", "b+"));
  // A single entry shows that the second store replaced the record; had it missed the first write,
  // it would have added another "f".
  EXPECT_EQ(tagsByHash(*first), (std::multimap<std::string, std::string>{{"f", "b+"}}));

  // Adding reads the record inside the batch, so each adds to what the other wrote.
  auto addTag = [](TableStore& store, const std::string& tag) {
    // No rollback here, as no batch was begun. The batch has to start before the read: a text read
    // earlier could lack the other store's tag, and writing it back would lose that tag.
    if (!store.beginBatch())
      return false;
    store.goToFirstRecord();
    // && runs the replacement only once the record is found, so readText(3) reads that record.
    // "b+" becomes "b+x+" and then "b+x+y+".
    const bool ok = store.findRecord({schema::kHashField, std::string("f")}) &&
                    store.replaceField(schema::kTagsField, store.readText(3) + tag);
    return ok ? store.commitBatch() : (store.rollbackBatch(), false);
  };
  ASSERT_TRUE(addTag(*first, "x+"));
  ASSERT_TRUE(addTag(*second, "y+"));
  EXPECT_EQ(tagsByHash(*first), (std::multimap<std::string, std::string>{{"f", "b+x+y+"}}));
}

TEST_F(MembersTest, TreeSaveFromAnOutdatedTreeIsRefusedUntilReadAgain) {
  auto mine = openLibrary(m_cluster->conninfo(), m_library);
  auto theirs = openLibrary(m_cluster->conninfo(), m_library);
  ASSERT_TRUE(mine->selectTable(schema::kTagTable));
  // This version stands for the tree as mine has read it. The record theirs adds below makes it
  // outdated.
  const std::int64_t loaded = mine->tableVersion(schema::kTagTable);
  ASSERT_GE(loaded, 0);

  ASSERT_TRUE(theirs->selectTable(schema::kTagTable));
  const FieldValue theirTag[] = {std::int32_t{0}, std::int32_t{1}, gbk("他们的")};
  ASSERT_TRUE(theirs->addRecord(theirTag));

  // A refusal opens no batch, so nothing needs rolling back before the next attempt.
  EXPECT_FALSE(mine->beginBatchIfUnchanged(loaded));
  EXPECT_EQ(mine->lastError(), StoreError::Conflict);
  // Refused, but their change is taken in, so a save from the current tree goes through.
  EXPECT_EQ(mine->recordCount(), 1);
  // The version is asked for again, as the old one would be refused once more. The tree is then
  // saved whole, cleared and rewritten in one batch, which is why their tag is gone afterwards.
  ASSERT_TRUE(mine->beginBatchIfUnchanged(mine->tableVersion(schema::kTagTable)));
  ASSERT_TRUE(mine->clearTable());
  const FieldValue myTag[] = {std::int32_t{0}, std::int32_t{1}, gbk("我的")};
  ASSERT_TRUE(mine->addRecord(myTag));
  ASSERT_TRUE(mine->commitBatch());
  // theirs is not reopened: moving to the first record must be enough to show what mine committed.
  theirs->goToFirstRecord();
  EXPECT_EQ(utf8(theirs->readText(3)), "我的");
}

TEST_F(MembersTest, LibrariesOfOneDatabaseKeepTheirOwnRecords) {
  auto one = openLibrary(m_cluster->conninfo(), m_library + "-one");
  auto two = openLibrary(m_cluster->conninfo(), m_library + "-two");
  ASSERT_TRUE(tagFile(*one, "a", "1+"));
  ASSERT_TRUE(tagFile(*two, "b", "2+"));
  // Both libraries live in the same tables, so clearing one must remove only the rows under its
  // own name.
  ASSERT_TRUE(two->clearTable());
  EXPECT_EQ(tagsByHash(*one), (std::multimap<std::string, std::string>{{"a", "1+"}}));
  EXPECT_TRUE(tagsByHash(*two).empty());
}

TEST_F(MembersTest, PsqlReadsTextsWhileTheStoreGetsItsExactBytesBack) {
  auto store = openLibrary(m_cluster->conninfo(), m_library);
  // "\x80" is the euro sign in GBK; "\xFF\xFE" is no GBK character at all.
  const std::string odd = std::string("x\xFF\xFE", 3);
  const FieldValue values[] = {std::string("h1"), gbk("照片/一月") + "\x80", gbk("风景+") + odd};
  ASSERT_TRUE(store->addRecord(values));

  // A plain libpq connection reads the columns as any other client would, past the store's own
  // conversion.
  PGconn* conn = PQconnectdb(m_cluster->conninfo().c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK);
  PQsetClientEncoding(conn, "UTF8");
  const char* params[] = {m_library.c_str()};
  PGresult* r = PQexecParams(conn, "SELECT path, tags FROM mirovane_filetag WHERE library = $1", 1,
                             nullptr, params, nullptr, nullptr, 0);
  ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK);
  ASSERT_EQ(PQntuples(r), 1);
  EXPECT_STREQ(PQgetvalue(r, 0, 0), "照片/一月€");
  // Each of the two bytes that are not GBK appears as one U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_STREQ(PQgetvalue(r, 0, 1), "风景+x\xEF\xBF\xBD\xEF\xBF\xBD");
  PQclear(r);
  PQfinish(conn);

  // A new store has to fetch the texts from the server, whereas the first might answer from what
  // it already holds. The comparison is by bytes, so the replacement characters psql sees must not
  // come back here.
  auto fresh = openLibrary(m_cluster->conninfo(), m_library);
  fresh->goToFirstRecord();
  EXPECT_EQ(fresh->readText(2), std::get<std::string>(values[1]));
  EXPECT_EQ(fresh->readText(3), std::get<std::string>(values[2]));
}

TEST_F(MembersTest, ANewerSchemaIsRefused) {
  // A cluster of its own, because the schema version belongs to the whole database and changing it
  // would shut the other tests out.
  PgCluster own;
  std::string error;
  ASSERT_TRUE(own.start(&error)) << error;
  // Opening a library first puts the schema in place, so that the update below has a version to
  // change.
  openLibrary(own.conninfo(), "main");
  ASSERT_TRUE(own.runSql("UPDATE mirovane_schema SET version = 99", &error)) << error;
  auto store = makePgTableStore({own.conninfo(), "main"});
  EXPECT_FALSE(store->connect());
  EXPECT_EQ(store->lastError(), StoreError::NotATable);
  EXPECT_NE(store->lastErrorDetail().find("99"), std::string::npos);
}

TEST_F(MembersTest, ReadOnlyRoleReadsAndEveryWriteIsRefusedWithNothingChanged) {
  // The owner opens the library before the grant, since GRANT ON ALL TABLES covers only tables
  // that exist at that moment.
  auto owner = openLibrary(m_cluster->conninfo(), m_library);
  ASSERT_TRUE(tagFile(*owner, "keep", "k+"));
  std::string error;
  // Roles belong to the whole cluster and CREATE ROLE has no IF NOT EXISTS, so the block looks
  // first and can be run again.
  ASSERT_TRUE(
      m_cluster->runSql("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = "
                        "'reader') THEN CREATE ROLE reader LOGIN; END IF; END $$;"
                        "GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader",
                        &error))
      << error;

  auto reader = openLibrary(m_cluster->conninfo("reader"), m_library);
  ASSERT_EQ(reader->recordCount(), 1);
  EXPECT_EQ(reader->readText(1), "keep");

  const FieldValue values[] = {std::string("new"), std::string("p"), std::string("t+")};
  // Each write takes the table's lock first, which needs the right to change the table.
  struct Write {
    const char* name;
    std::function<bool(TableStore&)> run;
    // The right the message must name. Only creating a table sets another one, INSERT.
    const char* right = "UPDATE";
  };
  const Write writes[] = {
      {"add", [&](TableStore& s) { return s.addRecord(values); }},
      {"write", [](TableStore& s) { return s.writeField("hash", std::string("x")); }},
      {"replace",
       [](TableStore& s) {
         return s.replaceField({"hash", std::string("keep")}, "hash", std::string("x"));
       }},
      {"delete", [](TableStore& s) { return s.deleteRecord(); }},
      {"delete_where",
       [](TableStore& s) {
         return s.deleteRecord({"hash", std::string("keep")});
       }},
      {"purge", [](TableStore& s) { return s.purgeDeletedRecords(); }},
      {"clear", [](TableStore& s) { return s.clearTable(); }},
      {"batch", [](TableStore& s) { return s.beginBatch(); }},
      {"create",
       [](TableStore& s) {
         // The tables are closed before the attempt and filetag is opened again after it, because
         // the checks below still count its records. They also read lastError() after that
         // opening, so a successful openTable must leave the earlier failure in place.
         s.closeAllTables();
         const auto fields = schema::fileTagTableFields();
         const bool created = s.createTable("filetag", fields);
         s.openTable("filetag");
         return created;
       },
       "INSERT"},
  };
  for (const auto& [name, write, right] : writes) {
    SCOPED_TRACE(name);
    // Writing and deleting act on the current record, so each attempt starts from an existing one.
    reader->goToFirstRecord();
    EXPECT_FALSE(write(*reader));
    EXPECT_EQ(reader->lastError(), StoreError::NoPermission);
    const std::string text = storeFailureText(lastFailure(*reader), "文件标签库");
    EXPECT_NE(text.find("权限"), std::string::npos) << text;
    EXPECT_NE(text.find(right), std::string::npos) << text;
    // A refused write must not show in the reader's own records either.
    EXPECT_EQ(reader->recordCount(), 1);
  }
  EXPECT_EQ(tagsByHash(*owner), (std::multimap<std::string, std::string>{{"keep", "k+"}}));
}

TEST_F(MembersTest, ServerStoppedMidBatchStoresNothingAndWorkResumesAfterItIsBack) {
  // A cluster of its own, as stopping the shared one would fail the other tests.
  PgCluster own;
  std::string error;
  ASSERT_TRUE(own.start(&error)) << error;
  auto store = openLibrary(own.conninfo(), "main");
  ASSERT_TRUE(tagFile(*store, "before", "b+"));

  ASSERT_TRUE(store->beginBatch());
  ASSERT_TRUE(tagFile(*store, "in-batch-1", "x+"));
  // An immediate stop ends the server without a clean shutdown, so the open transaction is lost
  // while "before", already committed, survives the recovery at restart.
  ASSERT_TRUE(own.stop("immediate"));
  EXPECT_FALSE(tagFile(*store, "in-batch-2", "x+"));
  EXPECT_EQ(store->lastError(), StoreError::Disconnected) << store->lastErrorDetail();
  EXPECT_NE(storeFailureText(lastFailure(*store), "").find("服务器"), std::string::npos);
  // The commit must fail although "in-batch-1" was accepted: success here would report a record as
  // stored that the server has lost.
  EXPECT_FALSE(store->commitBatch());
  // What the batch did is gone from the store's records too.
  EXPECT_EQ(tagsByHash(*store), (std::multimap<std::string, std::string>{{"before", "b+"}}));

  // While the server is away every operation fails the same way, and none hangs.
  EXPECT_FALSE(tagFile(*store, "while-away", "w+"));
  EXPECT_EQ(store->lastError(), StoreError::Disconnected) << store->lastErrorDetail();

  ASSERT_TRUE(own.restart());
  // Nothing asks the store to reconnect; its next operation has to do so. "while-away" is missing
  // from the records below because a failed write is not kept for later.
  ASSERT_TRUE(tagFile(*store, "after", "a+")) << store->lastErrorDetail();
  auto fresh = openLibrary(own.conninfo(), "main");
  EXPECT_EQ(tagsByHash(*fresh),
            (std::multimap<std::string, std::string>{{"after", "a+"}, {"before", "b+"}}));
  EXPECT_EQ(tagsByHash(*store), tagsByHash(*fresh));
}

TEST_F(MembersTest, LargeTableLoadsInTheBackgroundAndCatchesUpWithChangesMeanwhile) {
  auto writer = openLibrary(m_cluster->conninfo(), m_library);
  ASSERT_TRUE(writer->beginBatch());
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(tagFile(*writer, "h" + std::to_string(i), "t+"));
  ASSERT_TRUE(writer->commitBatch());

  // The promise holds the background load until the test lets it go. The future is shared because
  // a plain std::future cannot be copied, and the callback is stored in a copyable function
  // object.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto store = makePgTableStore({m_cluster->conninfo(), m_library});
  // The threshold is set low so that 300 short records are enough to load in the background.
  store->setBackgroundLoading({.enabled = true,
                               .minFileBytes = 1000,
                               .beforeLoadForTesting = [released] { released.wait(); }});
  FieldDescriptionList fields = emptyFieldDescriptionList();
  // The load is held, so the opening cannot have waited for it.
  ASSERT_TRUE(pgstore::startupOpenServer(*store, fields).empty());
  // The load is still held, so this count cannot depend on the records having been loaded.
  EXPECT_EQ(store->recordCount(), 300);
  // Changes committed before the load reads are in what the first use sees.
  ASSERT_TRUE(tagFile(*writer, "h7", "changed+"));
  ASSERT_TRUE(tagFile(*writer, "late", "new+"));
  // Released before the first use of the records, because a use that waits for the load would
  // otherwise block the one thread able to release it.
  release.set_value();
  store->goToFirstRecord();
  ASSERT_TRUE(store->findRecord({schema::kHashField, std::string("h7")}));
  EXPECT_EQ(store->readText(3), "changed+");
  EXPECT_EQ(store->recordCount(), 301);
  EXPECT_EQ(tagsByHash(*store), tagsByHash(*writer));
}

TEST_F(MembersTest, ScanOfManyRecordsGivesWhatAStepByStepScanGives) {
  // The UPDATE below changes only a row that exists, so the library has to be opened once
  // beforehand.
  openLibrary(m_cluster->conninfo(), m_library);
  // Enough records for the scan to judge them in several parts; made on the server.
  std::string error;
  // The rows bypass the store, so the bookkeeping is written by hand: seq matches the rows' ver,
  // and count includes the rows marked deleted. All texts are ASCII, whose bytes are the same in
  // UTF-8 and GBK, so convert_to to UTF8 also suits the _gbk columns.
  ASSERT_TRUE(m_cluster->runSql(
      "INSERT INTO mirovane_filetag (library, ver, deleted, hash, hash_gbk, path, path_gbk, "
      "tags, tags_gbk) SELECT '" +
          m_library +
          "', 1, i % 7 = 0, h, convert_to(h, 'UTF8'), "
          "'/p' || i, convert_to('/p' || i, 'UTF8'), t, convert_to(t, 'UTF8') FROM (SELECT i, "
          "md5(i::text) AS h, CASE WHEN i % 3 = 0 THEN 'a+b+' ELSE 'b+' END AS t FROM "
          "generate_series(1, 200000) i) s; UPDATE mirovane_tables SET seq = 1, count = 200000 "
          "WHERE library = '" +
          m_library + "' AND name = 'filetag'",
      &error))
      << error;
  auto store = openLibrary(m_cluster->conninfo(), m_library);
  ASSERT_TRUE(store->selectTable(schema::kFileTagTable));
  const TextTest hasA = [](std::string_view tags) {
    return tags.find("a+") != std::string_view::npos;
  };
  const auto fast = store->scanTexts(schema::kTagsField, hasA, schema::kPathField);
  // The qualified name skips the override and runs the base class's scan on the same store, which
  // serves as the reference.
  const auto slow = store->TableStore::scanTexts(schema::kTagsField, hasA, schema::kPathField);
  ASSERT_TRUE(fast && slow);
  // Every third of the 200000 rows has "a+", giving 66666. Rows marked deleted count too: without
  // the 9523 multiples of 21 it would be 57143.
  EXPECT_EQ(fast->size(), 66666u);
  EXPECT_TRUE(*fast == *slow);
  // After the scans the last record is the current one, so a caller who needs its old place must
  // go back to it.
  EXPECT_EQ(store->currentRecord(), store->recordCount());
  // A key found so names its record.
  ASSERT_TRUE(store->goToRecordKey(fast->back().key));
  EXPECT_EQ(store->readText(2), fast->back().text);
  // An unknown field gives no result at all, which differs from an empty list for a scan that
  // matched nothing.
  EXPECT_FALSE(store->scanTexts(std::string_view("nosuch"), hasA, 1));
  EXPECT_EQ(store->lastError(), StoreError::InvalidArgument);
}

TEST_F(MembersTest, UnreachableServerIsReportedNamingTheServer) {
  // libpq takes a host that begins with a slash as the folder of a Unix socket. This folder does
  // not exist, so the attempt fails locally, without waiting on a network.
  auto store = makePgTableStore({"host=" + m_cluster->folder() + "/nowhere port=5432", "main"});
  FieldDescriptionList fields = emptyFieldDescriptionList();
  const std::vector<StartupProblem> problems = pgstore::startupOpenServer(*store, fields);
  // One problem for the whole server, not one for each table that could not be opened.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].error, StoreError::Disconnected);
  EXPECT_NE(problems[0].file.find(m_cluster->folder() + "/nowhere"), std::string::npos)
      << problems[0].file;
  const std::string reason = startupReasonText(problems[0]);
  EXPECT_NE(reason.find("无法连接到服务器"), std::string::npos) << reason;
  EXPECT_NE(reason.find("No such file"), std::string::npos) << reason;
  // After a failed opening no table may be left as the current one.
  EXPECT_EQ(store->currentTableName(), "");
}

}  // namespace
}  // namespace mirovane::testing
