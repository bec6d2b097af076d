// missing, repair and untagged: where tagged files went and which files have no record.

#include <unordered_set>

#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/data_dir.h"
#include "cli/output.h"
#include "cli/paths.h"
#include "cli/repair.h"
#include "library/file_tag_records.h"
#include "library/schema.h"

namespace mirovane::cli {

// ---- missing -------------------------------------------------------------------------------

void writeRecordJson(Out& out, const StoredRecord& record) {
  out << "\"position\":" << static_cast<long long>(record.position)
      << ",\"hash\":" << jsonString(shownText(record.hash))
      << ",\"path\":" << jsonString(shownText(record.gbkPath))
      << ",\"tagString\":" << jsonString(shownText(record.tags));
}

int runMissing(const Invocation& inv) {
  const auto all = records(inv);
  if (!all)
    return kUsageOrTable;
  const std::vector<MissingRecord> missing = findMissing(*all);
  Out out(stdout);
  if (inv.json) {
    out << "[";
    for (std::size_t i = 0; i < missing.size(); ++i) {
      out << (i ? ",\n {" : "\n {");
      writeRecordJson(out, missing[i].record);
      out << ",\"reason\":"
          << (missing[i].reason == MissingReason::Gone ? "\"gone\"" : "\"changed\"") << "}";
    }
    out << (missing.empty() ? "]\n" : "\n]\n");
  } else {
    for (const MissingRecord& m : missing)
      out << shownText(m.record.gbkPath) << '\n';
  }
  return finish(out) ? kOk : kUsageOrTable;
}

// ---- repair --------------------------------------------------------------------------------

int runRepair(const Invocation& inv) {
  if (!haveArguments(inv, "repair 需要至少一个文件夹"))
    return kUsageOrTable;
  const bool dryRun = inv.flags.count("-n") > 0;
  const auto all = records(inv);
  if (!all)
    return kUsageOrTable;
  std::vector<std::string> live;
  const std::vector<MissingRecord> missing = findMissing(*all, &live);
  bool allRead = true;
  std::vector<FoundFile> found;
  if (!missing.empty())
    found = fingerprintFolders(inv.args, &allRead);
  std::vector<MissingRecord> unplaced;
  const std::vector<Relocation> moves = matchMissing(missing, found, live, &unplaced);

  // Apply in one transaction; a record changed by someone else since it was read is left
  // alone.
  std::vector<const Relocation*> applied;
  std::size_t changedMeanwhile = 0;
  if (!dryRun && !moves.empty()) {
    auto store = openStore(inv);
    if (!store)
      return kUsageOrTable;
    store->selectTable(schema::kFileTagTable);
    bool ok = store->beginBatch();
    for (const Relocation& move : moves) {
      if (!ok)
        break;
      const auto change = file_tag_records::repointAt(*store, move.missing.record.position,
                                                      move.missing.record.hash,
                                                      move.missing.record.gbkPath, move.newGbkPath);
      if (change == file_tag_records::Change::ChangedMeanwhile) {
        ++changedMeanwhile;
        continue;
      }
      ok = change == file_tag_records::Change::Repointed;
      applied.push_back(&move);
    }
    ok = endBatch(*store, ok);
    if (!ok) {
      complain(storeFailure(*store, "写入文件标签库失败，未修改任何记录"));
      return kUsageOrTable;
    }
  } else {
    for (const Relocation& move : moves)
      applied.push_back(&move);
  }

  Out out(stdout);
  for (const Relocation* move : applied)
    out << shownText(move->missing.record.gbkPath) << " -> " << move->newPath << '\n';
  if (!finish(out))
    return kUsageOrTable;
  std::string summary = (dryRun ? "可修复" : "已修复") + std::to_string(applied.size()) +
                        "条记录，" + std::to_string(unplaced.size()) + "条缺失记录未找到对应文件";
  if (changedMeanwhile > 0)
    summary += "，" + std::to_string(changedMeanwhile) + "条记录在此期间已被其他程序改动，未修改";
  complain(summary + "。");
  return allRead ? kOk : kSomeFailed;
}

// ---- untagged ------------------------------------------------------------------------------

int runUntagged(const Invocation& inv) {
  if (!haveArguments(inv, "untagged 需要至少一个文件夹"))
    return kUsageOrTable;
  const auto all = records(inv);
  if (!all)
    return kUsageOrTable;
  std::unordered_set<std::string> hashes;
  for (const StoredRecord& record : *all)
    hashes.insert(record.hash);
  bool allRead = true;
  const std::vector<FoundFile> found = fingerprintFolders(inv.args, &allRead);
  const char end = inv.flags.count("-0") ? '\0' : '\n';
  Out out(stdout);
  bool first = true;
  if (inv.json)
    out << "[";
  for (const FoundFile& file : found) {
    if (file.fingerprint.empty() || hashes.count(file.fingerprint))
      continue;
    if (inv.json) {
      out << (first ? "\n " : ",\n ") << "{\"path\":" << jsonString(file.path)
          << ",\"fingerprint\":" << jsonString(file.fingerprint) << "}";
    } else {
      out << file.path << end;
    }
    first = false;
  }
  if (inv.json)
    out << (first ? "]\n" : "\n]\n");
  if (!finish(out))
    return kUsageOrTable;
  return allRead ? kOk : kSomeFailed;
}

}  // namespace mirovane::cli
