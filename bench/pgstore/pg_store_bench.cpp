// The server store on a library of 1,000,000 file-tag records in a private local cluster:
// a tag search against the same query run alone through libpq (as psql runs it), the opening
// of the library at start-up against an empty library, one tagging batch of one file, eight
// writing processes against one, and how soon another member's store sees a change. Each goal
// is printed with its figure and MET or NOT MET, and a miss makes the exit status 1.
#include <libpq-fe.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/goals.h"
#include "library/schema.h"
#include "library/startup.h"
#include "pgstore/pg_table_store.h"
#include "pgstore/server_startup.h"
#include "tagging/tag_string.h"
#include "tests/pgstore/pg_cluster.h"

namespace {

using namespace mirovane;
using Clock = std::chrono::steady_clock;

constexpr int kRecords = 1000000;
constexpr int kWriterBatches = 400;
constexpr int kWriters = 8;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::unique_ptr<pgstore::PgTableStore> open(const std::string& conninfo, const std::string& library,
                                            bool asTheWindow = false) {
  auto store = pgstore::makePgTableStore({conninfo, library});
  // The window has a large table load in the background while it comes up.
  if (asTheWindow)
    store->setBackgroundLoading(programBackgroundLoading());
  FieldDescriptionList fields = emptyFieldDescriptionList();
  const std::vector<StartupProblem> problems = pgstore::startupOpenServer(*store, fields);
  if (!problems.empty()) {
    std::fprintf(stderr, "cannot open %s: %s\n", library.c_str(), problems[0].detail.c_str());
    std::exit(2);
  }
  return store;
}

// 20 tags t00+..t19+; each record has three of them, a path and an MD5-like hash, made on the
// server so that seeding costs seconds.
bool seed(const testing::PgCluster& cluster) {
  open(cluster.conninfo(), "big");
  open(cluster.conninfo(), "empty");
  const std::string n = std::to_string(kRecords);
  const std::string sql =
      "INSERT INTO mirovane_filetag (library, ver, hash, hash_gbk, path, path_gbk, tags, "
      "tags_gbk) SELECT 'big', 1, h, convert_to(h, 'UTF8'), p, convert_to(p, 'UTF8'), t, "
      "convert_to(t, 'UTF8') FROM (SELECT md5(i::text) AS h, '/photos/' || (i / 1000) || "
      "'/img' || i || '.jpg' AS p, 't' || lpad((i % 20)::text, 2, '0') || '+t' || "
      "lpad(((i / 20) % 20)::text, 2, '0') || '+t' || lpad(((i / 400) % 20)::text, 2, '0') || "
      "'+' AS t FROM generate_series(1, " +
      n +
      ") i) s;"
      "INSERT INTO mirovane_taglist (library, ver, parent_id, own_id, tag, tag_gbk) SELECT "
      "'big', 1, -1, i, 't' || lpad(i::text, 2, '0'), convert_to('t' || lpad(i::text, 2, '0'), "
      "'UTF8') FROM generate_series(0, 19) i;"
      "UPDATE mirovane_tables SET seq = 1, count = CASE name WHEN 'filetag' THEN " +
      n + " ELSE 20 END WHERE library = 'big'; ANALYZE;";
  std::string error;
  if (!cluster.runSql(sql, &error)) {
    std::fprintf(stderr, "seeding failed: %s\n", error.c_str());
    return false;
  }
  return true;
}

// One tagging batch of one file, as the window's button does it.
bool tagOne(TableStore& store, const std::string& hash, const std::string& tags) {
  if (!store.beginBatch())
    return false;
  store.goToFirstRecord();
  bool ok = store.findRecord({schema::kHashField, hash})
                ? store.replaceField(schema::kTagsField, tags)
                : store.addRecord(std::vector<FieldValue>{hash, "/new/" + hash, tags});
  if (!ok) {
    store.rollbackBatch();
    return false;
  }
  return store.commitBatch();
}

std::string hashOf(int i) {
  // Not the seeded hashes' MD5 values: writers tag records they add and then retag.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%032x", i);
  return buffer;
}

// Runs `writers` processes, each with its own store on the big library, each doing
// kWriterBatches one-file batches on files of its own once all have opened the library;
// the batches per second of them all together.
double writerRate(const std::string& conninfo, int writers) {
  int ready[2], go[2];
  if (::pipe(ready) != 0 || ::pipe(go) != 0)
    return 0;
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    const pid_t child = ::fork();
    if (child == 0) {
      auto store = open(conninfo, "big");
      store->selectTable(schema::kFileTagTable);
      store->goToFirstRecord();
      store->findRecord({schema::kHashField, std::string("warm")});  // builds the index
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1)
        _exit(3);
      bool ok = true;
      for (int i = 0; ok && i < kWriterBatches; ++i)
        ok = tagOne(*store, hashOf(w * 1000000 + i % 100), "t0" + std::to_string(i % 10) + "+");
      _exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  char byte = 0;
  for (int w = 0; w < writers; ++w) {
    if (::read(ready[0], &byte, 1) != 1)
      return 0;
  }
  const Clock::time_point start = Clock::now();
  for (int w = 0; w < writers; ++w) {
    if (::write(go[1], &byte, 1) != 1)
      return 0;
  }
  bool ok = true;
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const double seconds = msSince(start) / 1000.0;
  for (int fd : {ready[0], ready[1], go[0], go[1]})
    ::close(fd);
  return ok ? writers * kWriterBatches / seconds : 0;
}

}  // namespace

int main() {
  bench::Goals goals;
  testing::PgCluster cluster;
  std::string error;
  if (!cluster.start(&error)) {
    std::fprintf(stderr, "no cluster: %s\n", error.c_str());
    return 2;
  }
  const Clock::time_point seeding = Clock::now();
  if (!seed(cluster))
    return 2;
  std::printf("seeded %d records in %.0f ms\n", kRecords, msSince(seeding));

  // The window's start-up: opening the library and the status counts, the big library against
  // an empty one.
  auto startUp = [&](const char* library) {
    Clock::time_point t = Clock::now();
    auto store = open(cluster.conninfo(), library, true);
    store->selectTable(schema::kTagTable);
    store->recordCount();
    store->selectTable(schema::kFileTagTable);
    store->recordCount();
    const double ms = msSince(t);
    return std::pair{ms, std::move(store)};
  };
  std::vector<double> emptyOpen, bigOpen, firstUse;
  // Both take milliseconds: the median of several, the two interleaved, evens out the noise.
  for (int i = 0; i < 9; ++i) {
    emptyOpen.push_back(startUp("empty").first);
    auto [ms, store] = startUp("big");
    bigOpen.push_back(ms);
    Clock::time_point t = Clock::now();
    store->goToFirstRecord();
    store->readText(1);
    firstUse.push_back(msSince(t));
  }
  std::printf("start-up: empty %.1f ms, %d records %.1f ms (the first read waits %.0f ms more)\n",
              median(emptyOpen), kRecords, median(bigOpen), median(firstUse));
  goals.atMost("start-up on 1M-record library / empty library", median(bigOpen) / median(emptyOpen),
               "x", 1.5);
  std::unique_ptr<pgstore::PgTableStore> big = open(cluster.conninfo(), "big");

  // Tag search of three tags, against the same search run alone by the server.
  const std::vector<std::string> terms = {"t03+", "t07+", "t11+"};
  std::vector<double> ours, theirs;
  std::size_t ourHits = 0, theirHits = 0;
  for (int i = 0; i < 5; ++i) {
    Clock::time_point t = Clock::now();
    big->selectTable(schema::kFileTagTable);
    auto hits = big->scanTexts(
        schema::kTagsField,
        [&terms](std::string_view tags) { return tagging::tagStringMatches(tags, terms); },
        schema::kPathField);
    ours.push_back(msSince(t));
    ourHits = hits ? hits->size() : 0;
  }
  PGconn* psql = PQconnectdb(cluster.conninfo().c_str());
  for (int i = 0; i < 5; ++i) {
    Clock::time_point t = Clock::now();
    PGresult* r = PQexec(psql,
                         "SELECT id, path FROM mirovane_filetag WHERE library = 'big' AND "
                         "strpos(tags, 't03+') > 0 AND strpos(tags, 't07+') > 0 AND "
                         "strpos(tags, 't11+') > 0 ORDER BY id");
    theirs.push_back(msSince(t));
    theirHits = static_cast<std::size_t>(PQntuples(r));
    PQclear(r);
  }
  std::printf("search: store %.1f ms (%zu hits), server query alone %.1f ms (%zu hits)\n",
              median(ours), ourHits, median(theirs), theirHits);
  goals.holds("search finds what the server query finds", ourHits == theirHits && ourHits > 0);
  goals.atMost("3-tag search / server query alone", median(ours) / median(theirs), "x", 1.0);

  // One tagging batch of one file.
  big->selectTable(schema::kFileTagTable);
  tagOne(*big, hashOf(42), "t01+");  // builds the hash index once
  std::vector<double> batches;
  for (int i = 0; i < 300; ++i) {
    Clock::time_point t = Clock::now();
    if (!tagOne(*big, hashOf(i % 50), "t0" + std::to_string(i % 10) + "+")) {
      std::fprintf(stderr, "tagging failed: %s\n", big->lastErrorDetail().c_str());
      return 2;
    }
    batches.push_back(msSince(t));
  }
  goals.atMost("one tagging batch of 1 file (median)", median(batches), "ms", 3.0);

  // Another member's store sees a change: notice delivered and the change read, plus the
  // window's poll period, the longest a notice can wait to be looked at.
  auto watcher = open(cluster.conninfo(), "big");
  watcher->listenForChanges();
  watcher->takeChangeNotices();
  // As in a window where a file was selected once: the look-up index exists.
  watcher->selectTable(schema::kFileTagTable);
  watcher->goToFirstRecord();
  watcher->findRecord({schema::kHashField, hashOf(7)});
  std::vector<double> seen;
  for (int i = 0; i < 10; ++i) {
    const std::string tags = "t1" + std::to_string(i) + "+";
    Clock::time_point t = Clock::now();
    tagOne(*big, hashOf(7), tags);
    bool noticed = false;
    while (!noticed && msSince(t) < 5000) {
      pollfd fd{watcher->socketDescriptor(), POLLIN, 0};
      ::poll(&fd, 1, 50);
      noticed = watcher->takeChangeNotices().fileTagTable;
    }
    watcher->selectTable(schema::kFileTagTable);
    watcher->goToFirstRecord();
    const bool read =
        watcher->findRecord({schema::kHashField, hashOf(7)}) && watcher->readText(3) == tags;
    seen.push_back(noticed && read ? msSince(t) + pgstore::kChangePollMs : 1e9);
  }
  goals.atMost("another window sees a change (worst of 10)",
               *std::max_element(seen.begin(), seen.end()), "ms", 1000.0);
  big.reset();
  watcher.reset();

  const double one = writerRate(cluster.conninfo(), 1);
  const double eight = writerRate(cluster.conninfo(), kWriters);
  std::printf("writers: 1 -> %.0f batches/s, %d -> %.0f batches/s\n", one, kWriters, eight);
  goals.holds("every writer finished its batches", one > 0 && eight > 0);
  goals.atLeast("8 concurrent writers / 1 writer", one > 0 ? eight / one : 0, "x", 4.0);
  PQfinish(psql);
  return goals.finish();
}
