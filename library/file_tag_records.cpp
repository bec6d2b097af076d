#include "library/file_tag_records.h"

#include "library/schema.h"
#include "library/sqlite_handle.h"
#include "library/startup.h"
#include "library/table_file.h"

namespace mirovane::file_tag_records {

bool findByFingerprint(TableStore& store, std::string_view fingerprint) {
  store.goToFirstRecord();
  return store.findRecord({schema::kHashField, std::string(fingerprint)});
}

std::optional<std::string> tagsOf(TableStore& store, std::string_view fingerprint) {
  if (!findByFingerprint(store, fingerprint))
    return std::nullopt;
  return store.readText(std::string_view(schema::kTagsField));
}

Change replaceOrAdd(TableStore& store, std::string_view fingerprint, std::string_view gbkPath,
                    std::string_view gbkTags) {
  if (findByFingerprint(store, fingerprint)) {
    return store.replaceField(schema::kTagsField, std::string(gbkTags)) ? Change::Replaced
                                                                        : Change::Failed;
  }
  const FieldValue values[] = {std::string(fingerprint), std::string(gbkPath),
                               std::string(gbkTags)};
  return store.addRecord(values) ? Change::Added : Change::Failed;
}

Change forgetFingerprint(TableStore& store, std::string_view fingerprint, std::int64_t* count) {
  if (!findByFingerprint(store, fingerprint))
    return Change::NoRecord;
  const std::int64_t before = store.recordCount();
  if (!store.deleteRecord({schema::kHashField, std::string(fingerprint)}) ||
      !store.purgeDeletedRecords())
    return Change::Failed;
  if (count)
    *count = before - store.recordCount();
  return Change::Forgotten;
}

Change forgetCurrent(TableStore& store) {
  return store.deleteRecord() && store.purgeDeletedRecords() ? Change::Forgotten : Change::Failed;
}

bool findListed(TableStore& store, std::int64_t key, std::string_view gbkPath) {
  if (key >= 0 && store.goToRecordKey(key) &&
      store.readTextView(std::string_view(schema::kPathField)) == gbkPath) {
    return true;
  }
  store.goToFirstRecord();
  return store.findRecord({schema::kPathField, std::string(gbkPath)});
}

Change forgetListed(TableStore& store, std::int64_t key, std::string_view gbkPath) {
  if (!findListed(store, key, gbkPath))
    return Change::NoRecord;
  return forgetCurrent(store);
}

Change repointPath(TableStore& store, std::string_view wrongPath, std::string_view rightPath) {
  store.goToFirstRecord();
  if (!store.findRecord({schema::kPathField, std::string(wrongPath)}))
    return Change::NoRecord;
  return store.replaceField(schema::kPathField, std::string(rightPath)) ? Change::Repointed
                                                                        : Change::Failed;
}

namespace {

// Makes the record at position current when it still holds the hash and path it was read with.
bool atAsRead(TableStore& store, std::int64_t position, std::string_view expectedHash,
              std::string_view expectedPath) {
  store.goToFirstRecord();
  return position >= 0 && position < store.recordCount() &&
         (position == 0 || store.skip(position)) &&
         store.readTextView(std::string_view(schema::kHashField)) == expectedHash &&
         store.readTextView(std::string_view(schema::kPathField)) == expectedPath;
}

}  // namespace

Change repointAt(TableStore& store, std::int64_t position, std::string_view expectedHash,
                 std::string_view expectedPath, std::string_view newPath) {
  if (!atAsRead(store, position, expectedHash, expectedPath))
    return Change::ChangedMeanwhile;
  return store.writeField(schema::kPathField, std::string(newPath)) ? Change::Repointed
                                                                    : Change::Failed;
}

Change markForgottenAt(TableStore& store, std::int64_t position, std::string_view expectedHash,
                       std::string_view expectedPath) {
  if (!atAsRead(store, position, expectedHash, expectedPath))
    return Change::ChangedMeanwhile;
  return store.deleteRecord() ? Change::Forgotten : Change::Failed;
}

namespace {

constexpr int kBusyTimeoutMs = 2000;  // as the store waits for another writer
constexpr std::size_t kExamples = 5;

struct Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close_v2(db); }
};

}  // namespace

Rewrite rewriteTagStrings(
    const std::string& tableFile, std::string_view mustContain,
    const std::function<std::optional<std::string>(std::string_view)>& rewrite, bool dryRun,
    std::int64_t* tooLong) {
  using sqlite::Statement;
  Rewrite result;
  // Only a file the opening rules let the engine open (startup.h): never a FIFO, a link
  // leading nowhere or a file that is not one of ours.
  if (std::optional<StartupProblem> problem =
          examineTable(tableFile, schema::fileTagTableFields())) {
    result.error = problem->error == StoreError::None ? StoreError::NotATable : problem->error;
    result.detail = problem->detail;
    return result;
  }
  Connection connection;
  auto fail = [&](int rc) {
    result.error = sqlite::errorOf(rc);
    result.detail = sqlite::detailOf(connection.db, rc);
    if (connection.db != nullptr)
      sqlite::exec(connection.db, "ROLLBACK");
    return result;
  };
  // Without SQLITE_OPEN_CREATE: a missing file is not created here.
  int rc = sqlite::open(
      tableFile, (dryRun ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX,
      &connection.db);
  if (rc != SQLITE_OK)
    return fail(rc);
  sqlite3_busy_timeout(connection.db, kBusyTimeoutMs);
  // A modest page cache: a rewrite of many rows changes nearly every page once, so a larger
  // cache only adds the cost of faulting its memory in, and spills cost little more.
  sqlite::exec(connection.db, "PRAGMA cache_size=-16384");
  std::vector<FieldDescription> fields;
  if (auto failure = table_file::readLayout(connection.db, fields)) {
    result.error = failure->error;
    result.detail = failure->detail;
    return result;
  }
  if (!table_file::sameFields(fields, schema::fileTagTableFields())) {
    result.error = StoreError::NotATable;
    return result;
  }
  if ((rc = sqlite::exec(connection.db, dryRun ? "BEGIN" : "BEGIN IMMEDIATE")) != SQLITE_OK)
    return fail(rc);
  if (!dryRun && !table_file::hasChangeCounters(connection.db)) {
    if (auto failure = table_file::addChangeCounters(connection.db)) {
      sqlite::exec(connection.db, "ROLLBACK");
      result.error = failure->error;
      result.detail = failure->detail;
      return result;
    }
  }
  // Every committed change raises seq by one and marks the rows it wrote with it, or raises
  // generation for a change of many rows, so that open stores find them (library/table_file.h).
  std::int64_t seq = 0;
  if (!dryRun) {
    Statement state(connection.db, "SELECT seq FROM state");
    if (!state.ok() || state.step() != SQLITE_ROW)
      return fail(sqlite3_errcode(connection.db));
    seq = state.columnInt(0) + 1;
  }
  // One statement does the rewrite, as the engine's own replace() would: the rewrite runs as
  // an SQL function, once per candidate row (the WHERE's answer is kept for the SET).
  struct Context {
    const std::function<std::optional<std::string>(std::string_view)>& rewrite;
    Rewrite& result;
    std::int64_t* tooLong;
    std::int64_t row = -1;
    std::optional<std::string> after;
    std::vector<std::int64_t> ids;  // of the rows rewritten, for their change stamps
  } context{rewrite, result, tooLong, -1, std::nullopt, {}};
  const auto function = [](sqlite3_context* call, int, sqlite3_value** args) {
    auto& c = *static_cast<Context*>(sqlite3_user_data(call));
    const std::int64_t row = sqlite3_value_int64(args[0]);
    if (row != c.row) {
      c.row = row;
      const auto* bytes = static_cast<const char*>(sqlite3_value_blob(args[1]));
      const std::string_view before(bytes == nullptr ? "" : bytes,
                                    static_cast<std::size_t>(sqlite3_value_bytes(args[1])));
      c.after = c.rewrite(before);
      if (c.after && *c.after == before)
        c.after.reset();
      if (c.after && !fitsTags(*c.after)) {
        c.after.reset();
        if (c.tooLong)
          ++*c.tooLong;
      }
      if (c.after) {
        ++c.result.changed;
        c.ids.push_back(row);
        if (c.result.examples.size() < kExamples)
          c.result.examples.emplace_back(std::string(before), *c.after);
      }
    }
    if (c.after)
      sqlite3_result_blob(call, c.after->data(), static_cast<int>(c.after->size()),
                          SQLITE_TRANSIENT);
    else
      sqlite3_result_null(call);
  };
  if ((rc = sqlite3_create_function_v2(connection.db, "mirovane_rewrite", 2,
                                       SQLITE_UTF8 | SQLITE_DIRECTONLY, &context, function, nullptr,
                                       nullptr, nullptr)) != SQLITE_OK)
    return fail(rc);
  const std::string tags = table_file::columnName(2);
  const std::string candidates =
      " WHERE instr(" + tags + ", ?1) > 0 AND mirovane_rewrite(id, " + tags + ") IS NOT NULL";
  // The change stamps are left to a second step: setting them in the same statement would
  // re-sort the ver index entry of every rewritten row, which a rewrite of many does for nothing.
  Statement work(connection.db, dryRun ? "SELECT count(*) FROM records" + candidates
                                       : "UPDATE records SET " + tags + " = mirovane_rewrite(id, " +
                                             tags + ")" + candidates);
  if (!work.ok())
    return fail(sqlite3_errcode(connection.db));
  work.bindBytes(1, mustContain);
  rc = sqlite::runToEnd(work);
  if (rc != SQLITE_DONE)
    return fail(rc);
  if (dryRun || result.changed == 0) {
    sqlite::exec(connection.db, "ROLLBACK");
    return result;
  }
  // A rewrite is library-wide and rare: from kWholesaleRows rewritten rows on, whatever the
  // table's size, readers are told to read the table whole rather than find the rows by stamp.
  const bool wholesale = context.ids.size() >= table_file::kWholesaleRows;
  if (!wholesale) {
    Statement stamp(connection.db, "UPDATE records SET ver = ?1 WHERE id = ?2");
    if (!stamp.ok())
      return fail(sqlite3_errcode(connection.db));
    for (const std::int64_t id : context.ids) {
      stamp.bindInt(1, seq);
      stamp.bindInt(2, id);
      if ((rc = sqlite::runToEnd(stamp)) != SQLITE_DONE)
        return fail(rc);
    }
  }
  Statement raise(connection.db, wholesale
                                     ? "UPDATE state SET seq = ?1, generation = generation + 1"
                                     : "UPDATE state SET seq = ?1");
  if (!raise.ok())
    return fail(sqlite3_errcode(connection.db));
  raise.bindInt(1, seq);
  if ((rc = sqlite::runToEnd(raise)) != SQLITE_DONE)
    return fail(rc);
  if ((rc = sqlite::exec(connection.db, "COMMIT")) != SQLITE_OK)
    return fail(rc);
  return result;
}

bool fitsPath(std::string_view gbkPath) {
  return gbkPath.size() <= static_cast<std::size_t>(schema::kPathWidth);
}

bool fitsTags(std::string_view gbkTags) {
  return gbkTags.size() <= static_cast<std::size_t>(schema::kTagsWidth);
}

}  // namespace mirovane::file_tag_records
