/*
 * Carries out command-line work on a library kept on a server. The functions resolve the server
 * from the invocation through choiceOf; the reading ones then open a store of their own, select a
 * table and walk it by moving the store's current record. Failure comes back as null, nullopt or
 * an exit code, with the reason in *error or passed to complain, depending on the openServerStore
 * overload used. runServer opens a server store and a local one and copies between them.
 */
#include "cli/server_library.h"

#include <sys/stat.h>

#include "cli/data_dir.h"
#include "library/schema.h"
#include "messages/store_messages.h"
#include "pgstore/library_transfer.h"
#include "pgstore/server_config.h"
#include "pgstore/server_startup.h"

namespace mirovane::cli {
namespace {

pgstore::ServerChoice choiceOf(const Invocation& inv) {
  return pgstore::serverForTool(inv.server, inv.library, inv.dataDir);
}

// Reads every record of the current table with each(store).
template <typename Each>
void forEachRecord(TableStore& store, Each each) {
  // The store has one current record, so each must neither move it nor select another table. The
  // count is taken once, before the walk.
  store.goToFirstRecord();
  for (std::int64_t i = 0, n = store.recordCount(); i < n; ++i) {
    each(store, i);
    store.skip();
  }
}

}  // namespace

// Looks at the choice alone; a configuration error in it is reported by openServerStore.
bool onServer(const Invocation& inv) {
  return choiceOf(inv).onServer;
}

std::unique_ptr<TableStore> openServerStore(const Invocation& inv, std::string* error) {
  const pgstore::ServerChoice choice = choiceOf(inv);
  if (choice.error != pgstore::ConfigError::None) {
    *error = pgstore::configErrorText(choice);
    return nullptr;
  }
  auto store = pgstore::makePgTableStore(choice.server);
  FieldDescriptionList fields = emptyFieldDescriptionList();
  // Only the first problem goes into the message; the store is destroyed on return.
  const std::vector<StartupProblem> problems = pgstore::startupOpenServer(*store, fields);
  if (!problems.empty()) {
    *error = "无法打开" + problems[0].file + "：" + startupReasonText(problems[0]);
    return nullptr;
  }
  return store;
}

// For callers without an error string: when this gives null, the reason has already gone to
// complain.
std::unique_ptr<TableStore> openServerStore(const Invocation& inv) {
  std::string error;
  auto store = openServerStore(inv, &error);
  if (!store)
    complain(error);
  return store;
}

std::optional<std::vector<ScanPart>> scanServerFileTags(
    const Invocation& inv, std::string* error,
    const std::function<void(const FileTagView&, ScanPart&)>& each) {
  // This overload only fills *error, leaving it to the caller to report.
  auto store = openServerStore(inv, error);
  if (!store)
    return std::nullopt;
  std::vector<ScanPart> parts(1);
  if (!store->selectTable(schema::kFileTagTable) || !store->goToFirstRecord()) {
    *error = storeFailure(*store, "读取服务器上的文件标签库时出错");
    return std::nullopt;
  }
  for (std::int64_t i = 0, n = store->recordCount(); i < n; ++i, store->skip()) {
    // Copies: a store may back each view with one buffer.
    const std::string hash = store->readText(1), path = store->readText(2),
                      tags = store->readText(3);
    // hash, path and tags live for one turn of the loop, so each must copy whatever it keeps.
    each(FileTagView(i, hash, path, tags), parts[0]);
  }
  return parts;
}

std::optional<std::vector<StoredRecord>> serverRecords(const Invocation& inv) {
  auto store = openServerStore(inv);
  if (!store)
    return std::nullopt;
  std::vector<StoredRecord> records;
  store->selectTable(schema::kFileTagTable);
  forEachRecord(*store, [&](TableStore& s, std::int64_t i) {
    // i is the 0-based place in table order that StoredRecord::position holds.
    records.push_back({i, s.readText(1), s.readText(2), s.readText(3)});
  });
  return records;
}

std::optional<std::vector<TagEntry>> serverTagTree(const Invocation& inv) {
  auto store = openServerStore(inv);
  if (!store)
    return std::nullopt;
  std::vector<TagRecord> records;
  store->selectTable(schema::kTagTable);
  forEachRecord(*store, [&](TableStore& s, std::int64_t) {
    records.push_back({s.readInt(1), s.readText(3)});
  });
  // The records are gathered first, in table order, because the tree is built from the whole list.
  return buildTagTree(records);
}

std::optional<std::pair<std::int64_t, std::int64_t>> serverCounts(const Invocation& inv,
                                                                  std::string* error) {
  auto store = openServerStore(inv);
  if (!store) {
    *error = "无法读取服务器上的库";
    return std::nullopt;
  }
  store->selectTable(schema::kTagTable);
  // Read before the next selectTable, since recordCount speaks of the selected table.
  const std::int64_t tags = store->recordCount();
  store->selectTable(schema::kFileTagTable);
  return std::pair{tags, store->recordCount()};
}

ServerNaming serverNaming(const Invocation& inv) {
  const pgstore::ServerChoice choice = choiceOf(inv);
  return {pgstore::libraryDescription(choice, inv.dataDir), choice.server.library, choice.source};
}

int runServer(const Invocation& inv) {
  // Arguments and choice are checked before either store is opened, so a usage mistake touches no
  // library.
  if (inv.args.size() != 1 || (inv.args[0] != "push" && inv.args[0] != "pull")) {
    complain("server 需要 push 或 pull");
    return kUsageOrTable;
  }
  const pgstore::ServerChoice choice = choiceOf(inv);
  if (!choice.onServer) {
    complain("server 需要 --server 连接字符串（或环境变量 MIROVANE_SERVER）");
    return kUsageOrTable;
  }
  auto server = openServerStore(inv);
  if (!server)
    return kUsageOrTable;
  auto local = makeSqliteTableStore();
  std::string error;
  // The data folder must open for both directions: it is the source of a push and the target of a
  // pull.
  if (!openDataDir(*local, inv.dataDir, &error)) {
    complain(error);
    return kUsageOrTable;
  }
  // target describes the side that is written to, for the messages below: the server for push, the
  // data folder for pull.
  const bool push = inv.args[0] == "push";
  const std::string target =
      push ? pgstore::libraryDescription(choice, inv.dataDir) : "数据目录 " + inv.dataDir;
  const pgstore::TransferOutcome outcome =
      push ? pgstore::copyLibrary(*local, *server, inv.flags.count("--replace") > 0)
           : pgstore::copyLibrary(*server, *local, inv.flags.count("--replace") > 0);
  switch (outcome.result) {
    case pgstore::TransferResult::TargetNotEmpty:
      complain(target + " 的 " + outcome.table +
               " 中已有记录，未做任何改动；要整体替换请加 --replace");
      return kUsageOrTable;
    case pgstore::TransferResult::Failed:
      complain("复制到 " + target + " 的 " + outcome.table + " 失败：" +
               storeFailureText(outcome.failure, "表"));
      return kUsageOrTable;
    case pgstore::TransferResult::Done:
      break;
  }
  // The casts match %lld, as std::int64_t is long on some platforms.
  std::printf("已复制到 %s：标签 %lld 条，文件标签 %lld 条\n", target.c_str(),
              static_cast<long long>(outcome.tagRecords),
              static_cast<long long>(outcome.fileTagRecords));
  // A failed flush changes the exit code although the copy has been made.
  return std::fflush(stdout) == 0 ? kOk : kUsageOrTable;
}

}  // namespace mirovane::cli
