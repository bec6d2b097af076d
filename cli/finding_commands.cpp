// missing, repair, untagged and dupes: where tagged files went, which files have no record and
// which share their content.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/data_dir.h"
#include "cli/fingerprints.h"
#include "cli/output.h"
#include "cli/paths.h"
#include "cli/print_filter.h"
#include "cli/repair.h"
#include "cli/server_library.h"
#include "library/file_tag_records.h"
#include "library/run_each.h"
#include "library/schema.h"
#include "library/startup.h"
#include "library/table_reading.h"
#include "messages/store_messages.h"
#include "text/gbk.h"

namespace mirovane::cli {
namespace {

namespace records_ = file_tag_records;

// One pass over the file-tag table through a page cache of a few pages rather than a mapping
// of the file, so that the memory used stays small however large the table is.
bool lightScan(const Invocation& inv, const std::function<void(const FileTagView&)>& each) {
  // A server library has no table file to scan. The ScanPart offered for each record is ignored,
  // because callers of lightScan gather into variables of their own.
  if (onServer(inv)) {
    std::string error;
    if (!scanServerFileTags(inv, &error,
                            [&each](const FileTagView& record, ScanPart&) { each(record); })) {
      complain(error);
      return false;
    }
    return true;
  }
  const std::string path = fileTagTableFile(inv.dataDir);
  StartupProblem problem;
  // Slice 0 of 1 covers the whole table, so position() counts from the start of the table.
  // scanMissing and recordGroups rely on that. The final false is mapFile.
  auto scan = openTableForReading(path, schema::fileTagTableFields(), &problem,
                                  TableScanner::Slice{0, 1, 2000, false});
  if (!scan) {
    complain("无法打开表文件 " + path + "：" + startupReasonText(problem));
    return false;
  }
  while (scan->next())
    each(FileTagView(*scan));
  // The loop also ends on a read error, so reaching this line does not yet mean that the whole
  // table was seen.
  if (auto stopped = scan->failure()) {
    complain(errorText("读取表文件 " + path + " 时出错", stopped->error, stopped->detail));
    return false;
  }
  return true;
}

// Visits every record in table order as missing (with why) or not. Two light passes: the
// first notes which records name no file and fingerprints the files the others name; the
// second tells each record's fate, so that only the files that exist are held meanwhile.
bool scanMissing(const Invocation& inv,
                 const std::function<void(const FileTagView&, MissingReason)>& onMissing,
                 const std::function<void(const FileTagView&)>& onLive = {}) {
  if (!readable(inv))
    return false;
  // gone is filled in visiting order but looked up by position() later, which holds as long as
  // records arrive at positions 0, 1, 2 and so on. The three checked lists run in step: if record
  // 1 of 0 to 2 is gone, checkedPositions is {0, 2}.
  std::vector<bool> gone;
  std::vector<std::int64_t> checkedPositions;
  std::vector<std::string> checkedPaths;
  std::vector<std::string> checkedHashes;
  if (!lightScan(inv, [&](const FileTagView& record) {
        const bool isGone = goneReason(record.path()).has_value();
        gone.push_back(isGone);
        if (isGone)
          return;
        checkedPositions.push_back(record.position());
        checkedPaths.push_back(*text::gbkToUtf8(record.path()));
        checkedHashes.emplace_back(record.hash());
      }))
    return false;
  // prints[k] belongs to checkedPaths[k], and so to checkedHashes[k] and checkedPositions[k]. The
  // paths are released right after, before the second pass.
  const std::vector<std::string> prints = fingerprintMany(checkedPaths);
  checkedPaths = {};
  std::vector<bool> changed(gone.size(), false);
  for (std::size_t k = 0; k < prints.size(); ++k) {
    // An empty fingerprint, meaning the file could not be read, counts as changed just like one
    // that differs. With checkedPositions {0, 2}, a mismatch at k = 1 marks record 2.
    if (prints[k].empty() || prints[k] != checkedHashes[k])
      changed[static_cast<std::size_t>(checkedPositions[k])] = true;
  }
  // The callbacks run during this pass and get views that end when the scan moves on; a caller
  // that needs a record longer copies it with stored().
  return lightScan(inv, [&](const FileTagView& record) {
    const auto p = static_cast<std::size_t>(record.position());
    // A record another program added between the passes is judged by its path alone.
    const bool isGone = p < gone.size() ? gone[p] : goneReason(record.path()).has_value();
    if (isGone)
      onMissing(record, MissingReason::Gone);
    else if (p < changed.size() && changed[p])
      onMissing(record, MissingReason::Changed);
    else if (onLive)
      onLive(record);
  });
}

StoredRecord stored(const FileTagView& record) {
  return {record.position(), std::string(record.hash()), std::string(record.path()),
          std::string(record.tags())};
}

// Writes the members without the surrounding braces, so that the caller can add its own, as
// runMissing does with the reason.
void writeRecordJson(Out& out, const FileTagView& record) {
  out << "\"position\":" << static_cast<long long>(record.position())
      << ",\"hash\":" << jsonString(shownText(record.hash()))
      << ",\"path\":" << jsonString(shownText(record.path()))
      << ",\"tagString\":" << jsonString(shownText(record.tags()));
}

// The folders a command reads: each must be a folder that can be read; the others are named
// (*ok cleared) and left out.
std::vector<std::string> readableFolders(const std::vector<std::string>& folders, bool* ok) {
  // *ok is cleared on a problem but not set to true here, so the caller starts it at true and can
  // pass the same flag through further steps.
  std::vector<std::string> usable;
  for (const std::string& folder : folders) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
      complain("文件夹不存在：" + named(folder));
      *ok = false;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      complain("不是文件夹：" + named(folder));
      *ok = false;
      continue;
    }
    // stat does not tell whether the folder may be listed, so it is opened once as a trial and
    // closed again.
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
      complain("无法读取文件夹：" + named(folder));
      *ok = false;
      continue;
    }
    ::closedir(dir);
    usable.push_back(folder);
  }
  return usable;
}

std::string shownPath(std::string_view gbkPath, bool terminal) {
  return shownName(shownText(gbkPath), terminal);
}

}  // namespace

// ---- missing -------------------------------------------------------------------------------

int runMissing(const Invocation& inv) {
  // With -0 names end in a NUL byte and are meant for another program, so the terminal form of a
  // name is used just for newline output to a real terminal.
  const char end = inv.flags.count("-0") ? '\0' : '\n';
  const bool terminal = end == '\n' && stdoutIsTerminal();
  Out out(stdout);
  bool first = true;
  if (inv.json)
    out << "[";
  // Records are written while the second pass runs, so the list of missing records is not held in
  // memory.
  if (!scanMissing(inv, [&](const FileTagView& record, MissingReason reason) {
        if (inv.json) {
          out << (first ? "\n {" : ",\n {");
          writeRecordJson(out, record);
          out << ",\"reason\":" << (reason == MissingReason::Gone ? "\"gone\"" : "\"changed\"")
              << "}";
        } else {
          out << shownPath(record.path(), terminal) << end;
        }
        first = false;
      }))
    return kUsageOrTable;
  // first is still true when no record was written, which gives an empty array on one line.
  if (inv.json)
    out << (first ? "]\n" : "\n]\n");
  return finish(out) ? kOk : kUsageOrTable;
}

// ---- repair --------------------------------------------------------------------------------

namespace {

// repair --manual OLD NEW: the record of the file OLD, or every record below the folder OLD,
// pointed at NEW.
int repairByHand(const Invocation& inv, bool dryRun) {
  if (inv.args.size() != 2) {
    complain("用法：mirovane-cli repair [-n] --manual 旧路径 新路径");
    return kUsageOrTable;
  }
  // Both paths are made absolute and converted to GBK, the form in which the table's paths are
  // compared and stored.
  const auto gbk = toGbk({absolutePath(inv.args[0]), absolutePath(inv.args[1])});
  if (!gbk)
    return kUsageOrTable;
  const std::string& from = (*gbk)[0];
  const std::string& to = (*gbk)[1];
  auto store = openStore(inv);
  if (!store)
    return kUsageOrTable;
  store->selectTable(schema::kFileTagTable);
  const auto hits = store->scanTexts(
      std::string_view(schema::kPathField),
      [&from](std::string_view path) {
        // The slash test keeps siblings out: for /a/b the paths /a/b and /a/b/c.txt match, but
        // /a/bc does not.
        return path == from || (path.size() > from.size() && path.substr(0, from.size()) == from &&
                                path[from.size()] == '/');
      },
      std::string_view(schema::kPathField));
  if (!hits) {
    complain(storeFailure(*store, "读取文件标签库失败"));
    return kUsageOrTable;
  }
  int status = kOk;
  std::vector<std::pair<std::string, std::string>> changes;
  // A dry run starts no transaction and goes through the same loop without writing, so it reports
  // the changes a real run would attempt.
  bool ok = dryRun || store->beginBatch();
  for (const ScanHit& hit : *hits) {
    if (!ok)
      break;
    // With /old moved to /new, /old/x.jpg becomes /new/x.jpg. For the path /old itself the rest is
    // empty and the target is /new.
    const std::string target = to + hit.text.substr(from.size());
    // A path too long for the field skips that record alone; the others are still changed, and the
    // exit status tells that some failed.
    if (!records_::fitsPath(target)) {
      complain("新路径超过" + std::to_string(schema::kPathWidth) + "字节，未修改：" +
               named(shownText(hit.text)));
      status = kSomeFailed;
      continue;
    }
    if (!dryRun)
      ok = store->goToRecordKey(hit.key) && store->writeField(schema::kPathField, target);
    changes.emplace_back(hit.text, target);
  }
  // ok is false if the batch did not start or a write failed. The message relies on endBatch
  // undoing the batch in that case.
  if (!dryRun && !endBatch(*store, ok)) {
    complain(storeFailure(*store, "写入文件标签库失败，未修改任何记录"));
    return kUsageOrTable;
  }
  Out out(stdout);
  const bool terminal = stdoutIsTerminal();
  for (const auto& [before, after] : changes)
    out << shownPath(before, terminal) << " -> " << shownPath(after, terminal) << '\n';
  if (!finish(out))
    return kUsageOrTable;
  if (changes.empty()) {
    complain("没有路径为 " + named(inv.args[0]) + " 或在其下的记录");
    return kSomeFailed;
  }
  return closing((dryRun ? "可修改" : "已修改") + std::to_string(changes.size()) + "条记录",
                 status);
}

// repair --forget-missing: every missing record forgotten, in one transaction.
int forgetMissing(const Invocation& inv, bool dryRun) {
  if (!inv.args.empty()) {
    complain("repair --forget-missing 不接受文件夹");
    return kUsageOrTable;
  }
  // The missing records are copied out first, so the table scan has ended before the store is
  // opened for writing. forgotten then points into this vector, which must not change from there
  // on.
  std::vector<StoredRecord> missing;
  if (!scanMissing(inv, [&](const FileTagView& record, MissingReason) {
        missing.push_back(stored(record));
      }))
    return kUsageOrTable;
  std::size_t changedMeanwhile = 0;
  std::vector<const StoredRecord*> forgotten;
  // A dry run, or a run with nothing missing, does not open the store and takes every missing
  // record as forgotten for the listing.
  if (!dryRun && !missing.empty()) {
    auto store = openStore(inv);
    if (!store)
      return kUsageOrTable;
    store->selectTable(schema::kFileTagTable);
    bool ok = store->beginBatch();
    for (const StoredRecord& record : missing) {
      if (!ok)
        break;
      // The position finds the record, and the hash and path read earlier tell whether it is still
      // the same one. A mismatch is counted and skipped without failing the batch.
      const auto change =
          records_::markForgottenAt(*store, record.position, record.hash, record.gbkPath);
      if (change == records_::Change::ChangedMeanwhile) {
        ++changedMeanwhile;
        continue;
      }
      // A result other than Forgotten ends the loop. The record is still appended, but the failed
      // batch returns before the list is printed.
      ok = change == records_::Change::Forgotten;
      forgotten.push_back(&record);
    }
    // The purge waits until the loop is over, because the loop addresses records by the positions
    // the scan gave them. It belongs to the same batch as the marks, so both succeed or fail
    // together.
    ok = ok && store->purgeDeletedRecords();
    if (!endBatch(*store, ok)) {
      complain(storeFailure(*store, "写入文件标签库失败，未忘记任何记录"));
      return kUsageOrTable;
    }
  } else {
    for (const StoredRecord& record : missing)
      forgotten.push_back(&record);
  }
  Out out(stdout);
  const bool terminal = stdoutIsTerminal();
  for (const StoredRecord* record : forgotten)
    out << shownPath(record->gbkPath, terminal) << '\n';
  if (!finish(out))
    return kUsageOrTable;
  std::string summary =
      (dryRun ? "将忘记" : "已忘记") + std::to_string(forgotten.size()) + "条缺失记录";
  if (changedMeanwhile > 0)
    summary += "，" + std::to_string(changedMeanwhile) + "条记录在此期间已被其他程序改动，未忘记";
  // Records changed meanwhile show up in the summary but leave the exit status at kOk.
  return closing(summary, kOk);
}

}  // namespace

// After the two special modes are split off, the plain repair runs in fixed steps: find the
// missing records, fingerprint the given folders, match the two by content, apply the moves in one
// batch, then print. Warnings go through complain before the list of moves is written.
int runRepair(const Invocation& inv) {
  const bool dryRun = inv.flags.count("-n") > 0;
  const bool byHand = inv.flags.count("--manual") > 0;
  const bool forget = inv.flags.count("--forget-missing") > 0;
  if (byHand && forget) {
    complain("--manual 与 --forget-missing 不能同时使用");
    return kUsageOrTable;
  }
  if (byHand)
    return repairByHand(inv, dryRun);
  if (forget)
    return forgetMissing(inv, dryRun);
  if (!haveArguments(inv, "repair 需要至少一个文件夹"))
    return kUsageOrTable;
  // One flag runs through both readableFolders and fingerprintFolders. A folder that cannot be
  // read does not stop the repair; it turns the final status into kSomeFailed.
  bool allRead = true;
  const std::vector<std::string> folders = readableFolders(inv.args, &allRead);
  std::vector<MissingRecord> missing;
  std::vector<std::string> live;
  if (!scanMissing(
          inv,
          [&](const FileTagView& record, MissingReason reason) {
            missing.push_back({stored(record), reason});
          },
          [&](const FileTagView& record) { live.emplace_back(record.path()); }))
    return kUsageOrTable;
  std::vector<FoundFile> found;
  // The folders are fingerprinted just when some record is missing, as reading every file is the
  // costly step.
  if (!missing.empty())
    found = fingerprintFolders(folders, &allRead);
  std::vector<MissingRecord> unplaced;
  std::vector<Relocation> undecided;
  const std::vector<Relocation> moves = matchMissing(missing, found, live, &unplaced, &undecided);
  // Releases the paths of the live records before the store is opened, as matching is done with
  // them.
  live = {};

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
      // The old hash and path are compared at the given position before the new path is written,
      // as in forgetMissing.
      const auto change =
          records_::repointAt(*store, move.missing.record.position, move.missing.record.hash,
                              move.missing.record.gbkPath, move.newGbkPath);
      if (change == records_::Change::ChangedMeanwhile) {
        ++changedMeanwhile;
        continue;
      }
      ok = change == records_::Change::Repointed;
      applied.push_back(&move);
    }
    // Any failure drops the whole batch, so the moves listed below are either all written or, in a
    // dry run, all still to be made.
    ok = endBatch(*store, ok);
    if (!ok) {
      complain(storeFailure(*store, "写入文件标签库失败，未修改任何记录"));
      return kUsageOrTable;
    }
  } else {
    for (const Relocation& move : moves)
      applied.push_back(&move);
  }

  const auto candidateList = [](const Relocation& move) {
    std::string list;
    for (const std::string& candidate : move.candidates)
      list += "\n  " + named(candidate);
    return list;
  };
  // Goes through applied rather than moves, so a choice among several files is not announced for a
  // record that was skipped as changed meanwhile.
  for (const Relocation* move : applied) {
    if (!move->candidates.empty())
      complain("有" + std::to_string(move->candidates.size()) + "个文件的内容与 " +
               named(shownText(move->missing.record.gbkPath)) + " 的记录相同：" +
               candidateList(*move) + "\n取离原路径最近的一个：" + named(move->newPath));
  }
  for (const Relocation& move : undecided)
    complain("有" + std::to_string(move.candidates.size()) + "个文件的内容与 " +
             named(shownText(move.missing.record.gbkPath)) + " 的记录相同：" + candidateList(move) +
             "\n它们离原路径一样近，无法确定取哪一个，此记录未修改。");
  Out out(stdout);
  const bool terminal = stdoutIsTerminal();
  for (const Relocation* move : applied)
    out << shownPath(move->missing.record.gbkPath, terminal) << " -> "
        << shownName(move->newPath, terminal) << '\n';
  if (!finish(out))
    return kUsageOrTable;
  std::string summary = (dryRun ? "可修复" : "已修复") + std::to_string(applied.size()) +
                        "条记录，" + std::to_string(unplaced.size()) + "条缺失记录未找到对应文件";
  if (!undecided.empty())
    summary += "，" + std::to_string(undecided.size()) + "条缺失记录有多个同样近的候选文件，未修改";
  if (changedMeanwhile > 0)
    summary += "，" + std::to_string(changedMeanwhile) + "条记录在此期间已被其他程序改动，未修改";
  // Unplaced, undecided and changed records are told in the summary but do not affect the status,
  // which depends on the folders alone.
  return closing(summary + "。", allRead ? kOk : kSomeFailed);
}

// ---- untagged ------------------------------------------------------------------------------

int runUntagged(const Invocation& inv) {
  if (!haveArguments(inv, "untagged 需要至少一个文件夹"))
    return kUsageOrTable;
  if (!readable(inv))
    return kUsageOrTable;
  // While the files are walked and fingerprinted, the table is read (in parts, through small
  // page caches) into a filter of the fingerprints it holds: a file the filter does not know
  // has no record. The few files it may know are then looked up exactly in a second pass. The
  // table itself is never held, however large.
  PrintFilter filter;
  // scanError and filled are written by the filling thread, so this thread may read them only
  // after the join.
  std::string scanError;
  std::optional<std::vector<ScanPart>> filled;
  // Each part gathers its prints in its text and adds them a batch at a time; what is left in
  // a part at its end is added once the scan is done.
  std::thread filling([&] {
    filled = scanRecordsInParts(
        inv, &scanError,
        [&](const FileTagView& record, ScanPart& part) {
          // A hash that printOf cannot turn into a print is left out; the second pass skips such a
          // record in the same way.
          const auto print = printOf(record.hash());
          if (!print)
            return;
          PrintFilter::pack(*print, part.text);
          // Testing for equality works because each pack call adds kPackedBytes, so the size lands
          // exactly on the batch limit. addPacked is called from the threads of several parts at
          // once and has to allow that.
          if (part.text.size() == PrintFilter::kPackedBatch * PrintFilter::kPackedBytes) {
            filter.addPacked(part.text);
            part.text.clear();
          }
        },
        false);
    if (filled) {
      for (const ScanPart& part : *filled)
        filter.addPacked(part.text);
    }
  });
  // From here to the join there must be no return: destroying a std::thread that is still joinable
  // ends the program. Problems found in the walk are therefore noted in allRead and reported
  // without leaving.
  bool allRead = true;
  const FolderWalk walk = fingerprintFilesUnder(inv.args, true);
  for (const std::string& folder : walk.unreadableFolders) {
    complain("无法读取文件夹：" + named(folder));
    allRead = false;
  }
  const std::vector<WalkedFile>& found = walk.files;
  for (const WalkedFile& file : found) {
    if (file.fingerprint.empty()) {
      complain("无法读取文件：" + named(file.path));
      allRead = false;
    }
  }
  // The filter is complete only after this point; a lookup before it could take a recorded file
  // for an untagged one.
  filling.join();
  if (!filled) {
    complain(scanError);
    return kUsageOrTable;
  }
  // The files are looked up in the filter in slices on several threads: each look is a cache
  // miss in a filter larger than any cache.
  const std::size_t slices = std::clamp<std::size_t>(
      found.size() / 4096, 1, std::max(1u, std::thread::hardware_concurrency()));
  // One list per slice lets the threads append without a lock. 10000 files give 10000 / 4096 = 2
  // slices where there are two cores; fewer than 8192 files give one.
  std::vector<std::vector<std::pair<Print, std::size_t>>> maybeParts(slices);
  auto lookUp = [&](std::size_t slice) {
    // Neighbouring slices share a bound computed the same way, so no file is left out or taken
    // twice: 10000 files in 2 slices give 0 to 4999 and 5000 to 9999.
    const std::size_t begin = found.size() * slice / slices;
    const std::size_t end = found.size() * (slice + 1) / slices;
    for (std::size_t i = begin; i < end; ++i) {
      const auto print = printOf(found[i].fingerprint);
      // A no from the filter is certain, while a yes may be wrong, so a yes just makes the file a
      // candidate for the exact second pass.
      if (print && filter.mayHold(*print))
        maybeParts[slice].emplace_back(*print, i);
    }
  };
  runEach(slices, lookUp);
  std::vector<std::pair<Print, std::size_t>> maybe;
  for (auto& part : maybeParts)
    maybe.insert(maybe.end(), part.begin(), part.end());
  // Sorted by print and then by file index, as the binary search in the second pass requires.
  std::sort(maybe.begin(), maybe.end());
  // Atomic because records in different parts may carry the same hash and mark the same file at
  // once. The vector gets its full size here, since atomics cannot be moved to let it grow.
  std::vector<std::atomic<bool>> recorded(found.size());
  if (!maybe.empty()) {
    std::string error;
    const auto parts = scanRecordsInParts(
        inv, &error,
        [&](const FileTagView& record, ScanPart&) {
          const auto print = printOf(record.hash());
          // The filter turns away most unrelated records before the costlier binary search.
          if (!print || !filter.mayHold(*print))
            return;
          // Index 0 is the smallest possible, so the search lands on the first file with this
          // print, and the loop marks every copy. With (A,3), (A,7), (B,1) a record of A marks
          // files 3 and 7.
          auto it =
              std::lower_bound(maybe.begin(), maybe.end(), std::make_pair(*print, std::size_t{0}));
          for (; it != maybe.end() && it->first == *print; ++it)
            recorded[it->second].store(true, std::memory_order_relaxed);
        },
        false);
    if (!parts) {
      complain(error);
      return kUsageOrTable;
    }
  }
  const char end = inv.flags.count("-0") ? '\0' : '\n';
  const bool terminal = end == '\n' && stdoutIsTerminal();
  Out out(stdout);
  bool first = true;
  if (inv.json)
    out << "[";
  for (std::size_t i = 0; i < found.size(); ++i) {
    const WalkedFile& file = found[i];
    // A file counts as recorded by its content: a record with the same fingerprint is enough,
    // whatever path that record names. Unreadable files were already reported and are left out.
    if (file.fingerprint.empty() || recorded[i].load())
      continue;
    if (inv.json) {
      out << (first ? "\n " : ",\n ") << "{\"path\":" << jsonString(file.path)
          << ",\"fingerprint\":" << jsonString(file.fingerprint) << "}";
    } else {
      // Piped, a name is written as it is, with no copy of its own.
      out << (terminal ? std::string_view(shownName(file.path, true)) : file.path) << end;
    }
    first = false;
  }
  if (inv.json)
    out << (first ? "]\n" : "\n]\n");
  if (!finish(out))
    return kUsageOrTable;
  return allRead ? kOk : kSomeFailed;
}

// ---- dupes ---------------------------------------------------------------------------------

namespace {

// Paths that share one fingerprint, taken from table records or from files on disk. Both ways of
// building groups keep those with at least two members.
struct Group {
  std::string fingerprint;
  std::vector<std::string> paths;  // UTF-8
};

// In plain output an empty line separates the groups and the fingerprint is not shown; JSON
// carries both the fingerprint and the paths.
int printGroups(const Invocation& inv, const std::vector<Group>& groups) {
  const bool terminal = stdoutIsTerminal();
  Out out(stdout);
  if (inv.json)
    out << "[";
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (inv.json) {
      out << (g ? ",\n " : "\n ") << "{\"fingerprint\":" << jsonString(groups[g].fingerprint)
          << ",\"files\":[";
      for (std::size_t k = 0; k < groups[g].paths.size(); ++k)
        out << (k ? "," : "") << jsonString(groups[g].paths[k]);
      out << "]}";
    } else {
      if (g)
        out << '\n';
      for (const std::string& path : groups[g].paths)
        out << shownName(path, terminal) << '\n';
    }
  }
  if (inv.json)
    out << (groups.empty() ? "]\n" : "\n]\n");
  return finish(out) ? kOk : kUsageOrTable;
}

// The records sharing a hash, in groups ordered by their first record. Two passes over the
// table: hashes and positions first, then the paths of the records found in a group.
std::optional<std::vector<Group>> recordGroups(const Invocation& inv) {
  if (!readable(inv))
    return std::nullopt;
  std::string error;
  // Each part keeps [length byte][hash bytes] per record; positions count within the part.
  auto parts = scanRecordsInParts(inv, &error, [](const FileTagView& record, ScanPart& part) {
    // The length has to fit in one byte, so a longer hash is cut to 255 bytes, and hashes that
    // differ only beyond that would share a group.
    const std::string_view hash = record.hash().substr(0, 255);
    part.text += static_cast<char>(hash.size());
    part.text += hash;
    ++part.count;
  });
  if (!parts) {
    complain(error);
    return std::nullopt;
  }
  struct Entry {
    std::string_view hash;
    std::int64_t position;
  };
  std::vector<Entry> entries;
  std::int64_t base = 0;
  for (const ScanPart& part : *parts) {
    std::size_t at = 0;
    for (std::int64_t k = 0; k < part.count; ++k) {
      // Read as unsigned, since a length above 127 would turn negative where char is signed.
      const auto length = static_cast<unsigned char>(part.text[at]);
      // The hash views point into the texts of parts, which must stay unchanged while entries is
      // in use. base turns a position within a part into one within the table: after a first part
      // of 3 records, k = 1 in the second is position 4.
      entries.push_back({std::string_view(part.text).substr(at + 1, length), base + k});
      at += 1 + length;
    }
    base += part.count;
  }
  // Brings equal hashes together, so that one walk over the list finds each group as a run.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.position < b.position;
  });
  // position -> its group, for the records in a group.
  std::unordered_map<std::int64_t, std::size_t> groupOf;
  std::vector<Group> groups;
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i + 1;
    while (j < entries.size() && entries[j].hash == entries[i].hash)
      ++j;
    // i to j is a run of equal hashes. A run of one is no duplicate, and records with an empty
    // hash are not duplicates of each other.
    if (j - i > 1 && !entries[i].hash.empty()) {
      groups.push_back({shownText(entries[i].hash), {}});
      for (std::size_t k = i; k < j; ++k)
        groupOf[entries[k].position] = groups.size() - 1;
    }
    i = j;
  }
  entries = {};
  std::vector<std::int64_t> firstPosition(groups.size(), -1);
  // Needs positions counted over the whole table, to agree with base + k from the first pass.
  // Without groups the second pass is skipped.
  if (!groups.empty() && !lightScan(inv, [&](const FileTagView& record) {
        const auto it = groupOf.find(record.position());
        if (it == groupOf.end())
          return;
        // Groups were made in hash order; the first position seen for each restores the table
        // order below. -1 means no record seen yet.
        if (firstPosition[it->second] < 0)
          firstPosition[it->second] = record.position();
        groups[it->second].paths.push_back(shownText(record.path()));
      }))
    return std::nullopt;
  std::vector<std::size_t> order(groups.size());
  for (std::size_t g = 0; g < order.size(); ++g)
    order[g] = g;
  // Sorts indexes instead of the groups, because firstPosition is looked up by the original index.
  // Each index occurs once, so each group can then be moved out.
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return firstPosition[a] < firstPosition[b]; });
  std::vector<Group> sorted;
  for (std::size_t g : order)
    sorted.push_back(std::move(groups[g]));
  return sorted;
}

}  // namespace

// Without arguments the hashes stored in the table are compared and no file is read; with folders
// the files themselves are fingerprinted and the table plays no part.
int runDupes(const Invocation& inv) {
  if (inv.args.empty()) {
    const auto groups = recordGroups(inv);
    return groups ? printGroups(inv, *groups) : kUsageOrTable;
  }
  bool allRead = true;
  const std::vector<std::string> folders = readableFolders(inv.args, &allRead);
  const std::vector<FoundFile> found = fingerprintFolders(folders, &allRead, false);
  std::unordered_map<std::string, std::size_t> groupOf;
  std::vector<Group> all;
  for (const FoundFile& file : found) {
    if (file.fingerprint.empty())
      continue;
    // all.size() is the index a new group would get. If the fingerprint is already known, emplace
    // changes nothing and returns the existing index, so groups keep the order in which their
    // first file was found.
    const auto [it, fresh] = groupOf.emplace(file.fingerprint, all.size());
    if (fresh)
      all.push_back({file.fingerprint, {}});
    all[it->second].paths.push_back(file.path);
  }
  std::vector<Group> groups;
  for (Group& group : all) {
    if (group.paths.size() > 1)
      groups.push_back(std::move(group));
  }
  const int printed = printGroups(inv, groups);
  // A failed output outranks an unreadable folder or file in the exit status.
  return printed != kOk ? printed : allRead ? kOk : kSomeFailed;
}

}  // namespace mirovane::cli
