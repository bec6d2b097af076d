#include "cli/commands.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "cli/data_dir.h"
#include "cli/fingerprints.h"
#include "cli/output.h"
#include "cli/paths.h"
#include "cli/query.h"
#include "cli/repair.h"
#include "cli/server_library.h"
#include "cli/tag_edit.h"
#include "library/schema.h"
#include "tagging/file_ops.h"
#include "tags/tag_tree_reader.h"
#include "text/gbk.h"

namespace mirovane::cli {

void complain(const std::string& message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
}

std::unique_ptr<TableStore> openStore(const Invocation& inv) {
  if (onServer(inv))
    return openServerStore(inv);
  auto store = makeSqliteTableStore();
  std::string error;
  if (!openDataDir(*store, inv.dataDir, &error)) {
    complain(error);
    return nullptr;
  }
  return store;
}

namespace {

// ---- common steps --------------------------------------------------------------------------

// Converts arguments to GBK; the first one without a GBK form is refused.
std::optional<std::vector<std::string>> toGbk(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const std::string& arg : args) {
    std::optional<std::string> gbk = text::utf8ToGbk(arg);
    if (!gbk) {
      complain("参数“" + arg + "”含有无法用GBK表示的字符，表中无法存放或查找它。");
      return std::nullopt;
    }
    out.push_back(std::move(*gbk));
  }
  return out;
}

bool finish(Out& out) {
  if (!out.flush()) {
    complain("无法写出结果");
    return false;
  }
  return true;
}

// Ends a batch: commits it when ok, rolls it back otherwise. True when it was committed.
bool endBatch(TableStore& store, bool ok) {
  if (ok)
    return store.commitBatch();
  store.rollbackBatch();
  return false;
}

// Prints the closing line of a command on stdout; status, or 2 when it could not be written.
int closing(const std::string& line, int status) {
  Out out(stdout);
  out << line << '\n';
  return finish(out) ? status : kUsageOrTable;
}

// The arguments a command needs: at least one, each with a GBK form.
bool haveArguments(const Invocation& inv, const char* missing) {
  if (inv.args.empty()) {
    complain(missing);
    return false;
  }
  return toGbk(inv.args).has_value();
}

// Read-only commands: the tables must exist (created as at the window's first start), then
// are read in one pass without the store. Each step says why when it fails.
template <typename Step>
auto orSay(Step step) {
  std::string error;
  auto result = step(&error);
  if (!result)
    complain(error);
  return result;
}

bool readable(const Invocation& inv) {
  return orSay([&](std::string* e) { return ensureTables(inv.dataDir, e); });
}

// The tables made readable as at a first start, then read; nullopt (said why) on a failure.
std::optional<std::vector<StoredRecord>> records(const Invocation& inv) {
  if (onServer(inv))
    return serverRecords(inv);
  if (!readable(inv))
    return std::nullopt;
  return orSay([&](std::string* e) { return scanFileTags(inv.dataDir, e); });
}

std::optional<std::vector<TagEntry>> tagTree(const Invocation& inv) {
  if (onServer(inv))
    return serverTagTree(inv);
  if (!readable(inv))
    return std::nullopt;
  return orSay([&](std::string* e) { return scanTagTree(inv.dataDir, e); });
}

// A file argument: its absolute path, GBK form (when it has one) and fingerprint.
struct FileArg {
  std::string given;
  std::string path;
  std::optional<std::string> gbkPath;
  std::string fingerprint;
};

std::vector<FileArg> fingerprintArgs(const std::vector<std::string>& args) {
  std::vector<FileArg> files;
  std::vector<std::string> paths;
  for (const std::string& arg : args) {
    FileArg file{arg, absolutePath(arg), std::nullopt, {}};
    file.gbkPath = text::utf8ToGbk(file.path);
    paths.push_back(file.path);
    files.push_back(std::move(file));
  }
  const std::vector<std::string> prints = fingerprintMany(paths);
  for (std::size_t i = 0; i < files.size(); ++i)
    files[i].fingerprint = prints[i];
  return files;
}

std::vector<FoundFile> fingerprintFolders(const std::vector<std::string>& folders, bool* ok) {
  std::vector<std::string> unreadableFolders;
  const std::vector<std::string> paths = regularFilesUnder(folders, &unreadableFolders);
  for (const std::string& folder : unreadableFolders) {
    complain("无法读取文件夹：" + folder);
    *ok = false;
  }
  const std::vector<std::string> prints = fingerprintMany(paths, true);
  std::vector<FoundFile> found;
  found.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    found.push_back({paths[i], storablePath(paths[i]).value_or(std::string()), prints[i]});
    if (prints[i].empty()) {
      complain("无法读取文件：" + paths[i]);
      *ok = false;
    }
  }
  return found;
}

// ---- status --------------------------------------------------------------------------------

int runStatus(const Invocation& inv) {
  if (!onServer(inv) && !readable(inv))
    return kUsageOrTable;
  std::string error;
  const auto counts = onServer(inv) ? serverCounts(inv, &error) : countRecords(inv.dataDir, &error);
  if (!counts) {
    complain(error);
    return kUsageOrTable;
  }
  const auto [tags, files] = *counts;
  Out out(stdout);
  if (inv.json) {
    out << "{\"tags\":" << static_cast<long long>(tags)
        << ",\"files\":" << static_cast<long long>(files) << "}\n";
  } else {
    out << "数据库信息摘要： 当前数据库中共有标签" << static_cast<long long>(tags)
        << "个  |  共记录了" << static_cast<long long>(files) << "个文件的标签信息。\n";
  }
  return finish(out) ? kOk : kUsageOrTable;
}

// ---- tree ----------------------------------------------------------------------------------

int runTree(const Invocation& inv) {
  const auto tree = tagTree(inv);
  if (!tree)
    return kUsageOrTable;
  Out out(stdout);
  if (inv.json) {
    out << "[";
    for (std::size_t k = 0; k < tree->size(); ++k) {
      const TagEntry& tag = (*tree)[k];
      out << (k ? ",\n " : "\n ") << "{\"index\":" << static_cast<long long>(k)
          << ",\"parent\":" << static_cast<long long>(tag.parent)
          << ",\"depth\":" << static_cast<long long>(tag.depth)
          << ",\"text\":" << jsonString(shownText(tag.text)) << "}";
    }
    out << (tree->empty() ? "]\n" : "\n]\n");
  } else {
    for (const TagEntry& tag : *tree) {
      out << std::string(static_cast<std::size_t>(tag.depth) * 2, ' ') << shownText(tag.text)
          << '\n';
    }
  }
  return finish(out) ? kOk : kUsageOrTable;
}

// ---- tags ----------------------------------------------------------------------------------

int runTags(const Invocation& inv) {
  if (!haveArguments(inv, "tags 需要至少一个文件"))
    return kUsageOrTable;
  const auto all = records(inv);
  if (!all)
    return kUsageOrTable;
  // The first record per hash, as the window's find record gives it.
  std::unordered_map<std::string, const StoredRecord*> byHash;
  for (const StoredRecord& record : *all)
    byHash.emplace(record.hash, &record);
  const std::vector<FileArg> files = fingerprintArgs(inv.args);
  int status = kOk;
  Out out(stdout);
  if (inv.json)
    out << "[";
  bool first = true;
  for (const FileArg& file : files) {
    if (file.fingerprint.empty()) {
      complain("无法读取文件：" + file.given);
      status = kSomeFailed;
      continue;
    }
    const auto it = byHash.find(file.fingerprint);
    const bool found = it != byHash.end();
    const std::string tags = found ? it->second->tags : "";
    if (inv.json) {
      out << (first ? "\n " : ",\n ") << "{\"file\":" << jsonString(file.given)
          << ",\"fingerprint\":" << jsonString(file.fingerprint)
          << ",\"tagged\":" << (found ? "true" : "false")
          << ",\"tagString\":" << jsonString(shownText(tags)) << ",\"tags\":[";
      bool firstTag = true;
      for (const std::string& piece : splitTagString(tags)) {
        out << (firstTag ? "" : ",") << jsonString(shownText(piece));
        firstTag = false;
      }
      out << "]}";
    } else {
      out << file.given << ": " << shownText(tags) << '\n';
    }
    first = false;
  }
  if (inv.json)
    out << (first ? "]\n" : "\n]\n");
  if (!finish(out))
    return kUsageOrTable;
  return status;
}

// ---- tag -----------------------------------------------------------------------------------

int runTag(const Invocation& inv) {
  auto names = inv.options.find("-t");
  if (names == inv.options.end() || names->second.empty()) {
    complain("tag 需要至少一个 -t 标签");
    return kUsageOrTable;
  }
  if (inv.args.empty()) {
    complain("tag 需要至少一个文件");
    return kUsageOrTable;
  }
  const auto gbkNames = toGbk(names->second);
  if (!gbkNames || !toGbk(inv.args))
    return kUsageOrTable;
  const auto tree = tagTree(inv);
  if (!tree)
    return kUsageOrTable;
  std::vector<int> chosen;
  for (std::size_t i = 0; i < gbkNames->size(); ++i) {
    const int index = tagIndexOf(*tree, (*gbkNames)[i]);
    if (index < 0) {
      complain("“" + names->second[i] + "”不是标签树中的标签，未做任何改动。");
      return kUsageOrTable;
    }
    chosen.push_back(index);
  }
  const bool add = inv.flags.count("--add") > 0;
  const std::string tagString = tagStringOf(*tree, chosen);

  // Fingerprints first: while the store has the tables open, every file open checks them.
  const std::vector<FileArg> files = fingerprintArgs(inv.args);
  auto store = openStore(inv);
  if (!store)
    return kUsageOrTable;
  int status = kOk;
  store->selectTable(schema::kFileTagTable);
  bool ok = store->beginBatch();
  std::int64_t written = 0;
  for (std::size_t i = 0; ok && i < files.size(); ++i) {
    const FileArg& file = files[i];
    if (file.fingerprint.empty()) {
      complain("无法读取文件，未赋予标签：" + file.given);
      status = kSomeFailed;
      continue;
    }
    if (!file.gbkPath) {
      complain("路径含有无法用GBK表示的字符，未赋予标签：" + file.path);
      status = kSomeFailed;
      continue;
    }
    if (!tagging::fitsPathField(*file.gbkPath)) {
      complain("路径超过" + std::to_string(schema::kPathWidth) +
               "字节，无法存入文件标签库，未赋予标签：" + file.given);
      status = kSomeFailed;
      continue;
    }
    store->goToFirstRecord();
    if (store->findRecord({schema::kHashField, file.fingerprint})) {
      const std::string value =
          add ? addedTagString(*tree, store->readText(std::string_view(schema::kTagsField)), chosen)
              : tagString;
      ok = store->replaceField(schema::kTagsField, value);
    } else {
      const FieldValue values[] = {file.fingerprint, *file.gbkPath, tagString};
      ok = store->addRecord(values);
    }
    ++written;
  }
  ok = endBatch(*store, ok);
  if (!ok) {
    complain(storeFailure(*store, "写入文件标签库失败，所有文件的标签均未更改"));
    return kUsageOrTable;
  }
  return closing("标签添加完毕：" + std::to_string(written) + "个文件", status);
}

// ---- untag ---------------------------------------------------------------------------------

int runUntag(const Invocation& inv) {
  if (!haveArguments(inv, "untag 需要至少一个文件"))
    return kUsageOrTable;
  const std::vector<FileArg> files = fingerprintArgs(inv.args);
  auto store = openStore(inv);
  if (!store)
    return kUsageOrTable;
  int status = kOk;
  store->selectTable(schema::kFileTagTable);
  bool ok = store->beginBatch();
  std::int64_t forgotten = 0;
  std::vector<std::string> unknown;
  for (std::size_t i = 0; ok && i < files.size(); ++i) {
    const FileArg& file = files[i];
    if (file.fingerprint.empty()) {
      complain("无法读取文件：" + file.given);
      status = kSomeFailed;
      continue;
    }
    const std::int64_t before = store->recordCount();
    const Condition sameHash{schema::kHashField, file.fingerprint};
    store->goToFirstRecord();
    if (!store->findRecord(sameHash)) {
      unknown.push_back(file.given);
      continue;
    }
    ok = store->deleteRecord(sameHash) && store->purgeDeletedRecords();
    forgotten += before - store->recordCount();
  }
  ok = endBatch(*store, ok);
  if (!ok) {
    complain(storeFailure(*store, "写入文件标签库失败，未忘记任何记录"));
    return kUsageOrTable;
  }
  for (const std::string& name : unknown)
    complain("文件标签库中没有此文件的记录：" + name);
  return closing("已忘记" + std::to_string(forgotten) + "条记录", status);
}

// ---- files ---------------------------------------------------------------------------------

int runFiles(const Invocation& inv) {
  const auto tokens = toGbk(inv.args);
  if (!tokens)
    return kUsageOrTable;
  std::string error;
  const std::optional<Query> query = Query::parse(*tokens, &error);
  if (!query) {
    complain(error);
    return kUsageOrTable;
  }
  const auto tree = tagTree(inv);
  if (!tree)
    return kUsageOrTable;
  for (const std::string& term : query->terms()) {
    if (tagIndexOf(*tree, term) < 0)
      complain("提示：“" + shownText(term) + "”不是标签树中的标签，按文字查找。");
  }
  const bool countOnly = inv.flags.count("--count") > 0;
  const char end = inv.flags.count("-0") ? '\0' : '\n';
  // Each part holds its paths as they are printed; for JSON one string literal a line (a
  // literal never holds a raw line break), joined below.
  const auto parts =
      scanFileTagsInParts(inv.dataDir, &error, [&](const FileTagView& record, ScanPart& part) {
        if (!query->matches(record.tags()))
          return;
        ++part.count;
        if (countOnly)
          return;
        if (inv.json) {
          part.text += jsonString(shownText(record.path()));
          part.text += '\n';
        } else {
          part.text += shownText(record.path());
          part.text += end;
        }
      });
  if (!parts) {
    complain(error);
    return kUsageOrTable;
  }
  long long count = 0;
  for (const ScanPart& part : *parts)
    count += part.count;
  Out out(stdout);
  if (countOnly) {
    if (inv.json)
      out << "{\"count\":" << count << "}\n";
    else
      out << count << '\n';
  } else if (inv.json) {
    out << "[";
    bool first = true;
    for (const ScanPart& part : *parts) {
      std::string_view rest = part.text;
      while (!rest.empty()) {
        const std::size_t line = rest.find('\n');
        out << (first ? "\n " : ",\n ") << rest.substr(0, line);
        first = false;
        rest.remove_prefix(line + 1);
      }
    }
    out << (first ? "]\n" : "\n]\n");
  } else {
    for (const ScanPart& part : *parts)
      out << part.text;
  }
  return finish(out) ? kOk : kUsageOrTable;
}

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
      store->goToFirstRecord();
      const std::int64_t position = move.missing.record.position;
      if (position >= store->recordCount() || (position > 0 && !store->skip(position)) ||
          store->readText(std::string_view(schema::kHashField)) != move.missing.record.hash ||
          store->readText(std::string_view(schema::kPathField)) != move.missing.record.gbkPath) {
        ++changedMeanwhile;
        continue;
      }
      ok = store->writeField(schema::kPathField, move.newGbkPath);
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

}  // namespace

int runExport(const Invocation& inv);
int runImport(const Invocation& inv);

const std::vector<CommandInfo>& commands() {
  static const std::vector<CommandInfo> list = {
      {"tree",
       runTree,
       {"--json"},
       {},
       false,
       "用法：mirovane-cli tree [--json]\n"
       "按标签树的顺序列出所有标签，下级标签缩进两格。\n"},
      {"tags",
       runTags,
       {"--json"},
       {},
       true,
       "用法：mirovane-cli tags [--json] 文件...\n"
       "按文件内容指纹查出每个文件的标签串，每行“文件: 标签串”，未记录的文件标签串为空。\n"},
      {"tag",
       runTag,
       {"--add"},
       {"-t"},
       true,
       "用法：mirovane-cli tag -t 标签 [-t 标签 ...] [--add] 文件...\n"
       "把这些标签赋予各文件（如同勾选后按“更新文件标签”）：标签串按标签树顺序组成，\n"
       "已有记录的替换其标签串，没有记录的新增一条。全部写入在一次事务中完成。\n"
       "  -t 标签   要赋予的标签，必须是标签树中的标签，可重复\n"
       "  --add     保留文件原有的标签，只添加这些标签\n"
       "无法读取或路径超过200字节的文件被跳过并逐个列出。\n"},
      {"untag",
       runUntag,
       {},
       {},
       true,
       "用法：mirovane-cli untag 文件...\n"
       "忘记这些文件（按内容指纹）的记录。\n"},
      {"files",
       runFiles,
       {"--json", "-0", "--count"},
       {},
       true,
       "用法：mirovane-cli files [-0] [--count] [--json] 查询...\n"
       "列出标签串符合查询的文件路径，按表中顺序每行一个。\n"
       "查询由标签与 and、or、not、( 、) 组成，相邻的标签表示 and；\n"
       "标签按窗口中的搜索规则匹配（标签串中从字符开头起逐字节相同的一段）。\n"
       "  -0        以 NUL 字符分隔路径\n"
       "  --count   只输出符合的记录数\n"
       "例：mirovane-cli files 风景 '(' 2023 or 2024 ')' not 草稿\n"},
      {"missing",
       runMissing,
       {"--json"},
       {},
       false,
       "用法：mirovane-cli missing [--json]\n"
       "列出路径已不再指向具有记录指纹的普通文件的记录（文件在程序外被移走、删除或改动）。\n"},
      {"repair",
       runRepair,
       {"-n"},
       {},
       true,
       "用法：mirovane-cli repair [-n] 文件夹...\n"
       "计算这些文件夹下所有普通文件的指纹，把每条缺失记录指向指纹相同的文件\n"
       "（有多个时取路径顺序中的第一个），逐条列出修改，并报告未能找到文件的缺失记录数。\n"
       "  -n        只列出，不修改\n"},
      {"untagged",
       runUntagged,
       {"--json", "-0"},
       {},
       true,
       "用法：mirovane-cli untagged [-0] [--json] 文件夹...\n"
       "列出这些文件夹下指纹没有记录的普通文件，按路径顺序每行一个。\n"},
      {"status",
       runStatus,
       {"--json"},
       {},
       false,
       "用法：mirovane-cli status [--json]\n"
       "显示数据库信息摘要：标签库与文件标签库的记录数。\n"},
      {"export",
       runExport,
       {},
       {},
       true,
       "用法：mirovane-cli export tags|files\n"
       "把标签库（tags）或文件标签库（files）写出到数据目录中的 taglist.txt 或 filetag.txt。\n"},
      {"import",
       runImport,
       {"--yes"},
       {},
       true,
       "用法：mirovane-cli import tags|files [--yes]\n"
       "读入数据目录中的 taglist.txt 或 filetag.txt：检查全部内容后，标签库被整体替换，\n"
       "文件标签库按 hash 合并。需要确认；--yes 表示确认，否则在终端上询问。\n"},
      {"server",
       runServer,
       {"--replace"},
       {},
       true,
       "用法：mirovane-cli [--data 目录] --server 连接字符串 [--library 库名] server push|pull "
       "[--replace]\n"
       "push 把数据目录中的库原样复制到服务器上的库，pull 把服务器上的库原样复制到数据目录。\n"
       "目标中已有记录时不做任何改动，除非加 --replace（整体替换）。\n"},
  };
  return list;
}

}  // namespace mirovane::cli
