// tags, tag and untag: the tags of files, found by their content.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/data_dir.h"
#include "cli/output.h"
#include "cli/paths.h"
#include "cli/server_library.h"
#include "cli/tag_edit.h"
#include "library/file_tag_records.h"
#include "library/schema.h"
#include "text/gbk.h"

namespace mirovane::cli {
namespace {

namespace records_ = file_tag_records;

// The tags of a tag string as JSON: "tags" the pieces that are tags of the tree, "otherText"
// the pieces that are not (kept as stored).
void writeTagListsJson(Out& out, const std::vector<TagEntry>& tree, std::string_view tags) {
  std::string known, other;
  for (const TagPiece& piece : readTagString(tree, tags)) {
    std::string& list = piece.tag >= 0 ? known : other;
    list += (list.empty() ? "" : ",") + jsonString(shownText(piece.text));
  }
  out << ",\"tags\":[" << known << "],\"otherText\":[" << other << "]";
}

// The tag indices named by -t, each found in the tree; nullopt after a message otherwise.
std::optional<std::vector<int>> chosenTags(const Invocation& inv, const std::vector<TagEntry>& tree,
                                           const char* refusal) {
  const auto names = inv.options.find("-t");
  const auto gbkNames = toGbk(names->second);
  if (!gbkNames)
    return std::nullopt;
  std::vector<int> chosen;
  for (std::size_t i = 0; i < gbkNames->size(); ++i) {
    const TagLookup found = findTag(tree, (*gbkNames)[i]);
    if (found.index < 0) {
      complain("“" + named(names->second[i]) + "”" +
               (found.ambiguous ? "在标签树中有多个，请写出它的路径（如 父/子）"
                                : "不是标签树中的标签") +
               "，" + refusal);
      return std::nullopt;
    }
    chosen.push_back(found.index);
  }
  return chosen;
}

bool haveTagOption(const Invocation& inv) {
  const auto names = inv.options.find("-t");
  return names != inv.options.end() && !names->second.empty();
}

// Every tag of the tree with the number of records whose tag string holds it.
int tagOverview(const Invocation& inv) {
  const auto tree = tagTree(inv);
  if (!tree)
    return kUsageOrTable;
  std::string error;
  std::vector<std::int64_t> counts(tree->size(), 0);
  const TagStringReader reader(*tree);
  // Each part notes the tag indices its records hold (as raw ints in its text); they are
  // tallied once the parts are back.
  const auto parts =
      scanRecordsInParts(inv, &error, [&](const FileTagView& record, ScanPart& part) {
        std::vector<int> seen;
        for (const TagPiece& piece : reader.read(record.tags())) {
          if (piece.tag >= 0 && std::find(seen.begin(), seen.end(), piece.tag) == seen.end())
            seen.push_back(piece.tag);
        }
        for (int tag : seen) {
          part.text.append(reinterpret_cast<const char*>(&tag), sizeof tag);
        }
        ++part.count;
      });
  if (!parts) {
    complain(error);
    return kUsageOrTable;
  }
  for (const ScanPart& part : *parts) {
    for (std::size_t at = 0; at + sizeof(int) <= part.text.size(); at += sizeof(int)) {
      int tag = 0;
      std::copy_n(part.text.data() + at, sizeof tag, reinterpret_cast<char*>(&tag));
      ++counts[static_cast<std::size_t>(tag)];
    }
  }
  Out out(stdout);
  if (inv.json)
    out << "[";
  for (std::size_t k = 0; k < tree->size(); ++k) {
    const std::string path = shownText(tagPath(*tree, static_cast<int>(k)));
    if (inv.json) {
      out << (k ? ",\n " : "\n ") << "{\"tag\":" << jsonString(shownText((*tree)[k].text))
          << ",\"path\":" << jsonString(path) << ",\"count\":" << static_cast<long long>(counts[k])
          << "}";
    } else {
      out << std::to_string(counts[k]) << '\t' << shownName(path, stdoutIsTerminal()) << '\n';
    }
  }
  if (inv.json)
    out << (tree->empty() ? "]\n" : "\n]\n");
  return finish(out) ? kOk : kUsageOrTable;
}

}  // namespace

// ---- tags ----------------------------------------------------------------------------------

int runTags(const Invocation& inv) {
  if (inv.args.empty() && inv.options.count("--from") == 0)
    return tagOverview(inv);
  const auto names = fileArguments(inv, "tags 需要至少一个文件");
  if (!names)
    return kUsageOrTable;
  const auto tree = tagTree(inv);
  if (!tree)
    return kUsageOrTable;
  // Files are found by content: any name that can be read will do, no GBK form needed.
  const std::vector<FileArg> files = fingerprintArgs(*names);
  std::unordered_map<std::string, std::optional<std::string>> byHash;
  for (const FileArg& file : files) {
    if (!file.fingerprint.empty())
      byHash.emplace(file.fingerprint, std::nullopt);
  }
  // The first record per hash, as the window's find record gives it.
  std::string error;
  auto note = [&byHash](std::string_view hash, std::string_view tags) {
    const auto it = byHash.find(std::string(hash));
    if (it != byHash.end() && !it->second)
      it->second = std::string(tags);
  };
  if (onServer(inv)) {
    const auto all = records(inv);
    if (!all)
      return kUsageOrTable;
    for (const StoredRecord& record : *all)
      note(record.hash, record.tags);
  } else if (!forEachFileTag(inv.dataDir, &error, [&note](const FileTagView& record) {
               note(record.hash(), record.tags());
             })) {
    complain(error);
    return kUsageOrTable;
  }
  int status = kOk;
  const char end = inv.flags.count("-0") ? '\0' : '\n';
  Out out(stdout);
  if (inv.json)
    out << "[";
  bool first = true;
  for (const FileArg& file : files) {
    if (file.fingerprint.empty()) {
      complain("无法读取文件：" + named(file.given));
      status = kSomeFailed;
      continue;
    }
    const std::optional<std::string>& tags = byHash[file.fingerprint];
    if (inv.json) {
      out << (first ? "\n " : ",\n ") << "{\"file\":" << jsonString(file.given)
          << ",\"fingerprint\":" << jsonString(file.fingerprint)
          << ",\"tagged\":" << (tags ? "true" : "false")
          << ",\"tagString\":" << jsonString(shownText(tags.value_or("")));
      writeTagListsJson(out, *tree, tags.value_or(""));
      out << "}";
    } else if (end == '\0') {
      out << file.given << '\0' << shownText(tags.value_or("")) << '\0';
    } else {
      out << shownName(file.given, stdoutIsTerminal()) << ": " << shownText(tags.value_or(""))
          << '\n';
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

namespace {

// Why a file cannot get a record: said with its name; empty when it can.
std::string unstorable(const FileArg& file) {
  if (file.fingerprint.empty())
    return "无法读取文件，未赋予标签：" + named(file.given);
  if (!isValidUtf8(file.path))
    return "文件名不是有效的UTF-8文字，无法记录路径，未赋予标签：" + named(file.given);
  if (!file.gbkPath)
    return "文件名含有无法用GBK表示的字符，无法记录路径，未赋予标签：" + named(file.given);
  if (!records_::fitsPath(*file.gbkPath))
    return "路径超过" + std::to_string(schema::kPathWidth) +
           "字节，无法存入文件标签库，未赋予标签：" + named(file.given);
  return {};
}

// The tags of a tag string that a cut at the field's width would lose.
std::string lostByCut(const std::vector<TagEntry>& tree, std::string_view tags) {
  const std::size_t width = static_cast<std::size_t>(schema::kTagsWidth);
  std::string lost;
  std::size_t at = 0;
  for (const TagPiece& piece : readTagString(tree, tags)) {
    const std::size_t end = at + piece.text.size() + (piece.closed ? 1 : 0);
    if (end > width)
      lost += piece.text + "+";
    at = end;
  }
  return lost;
}

}  // namespace

int runTag(const Invocation& inv) {
  if (!haveTagOption(inv)) {
    complain("tag 需要至少一个 -t 标签");
    return kUsageOrTable;
  }
  const auto names = fileArguments(inv, "tag 需要至少一个文件");
  if (!names)
    return kUsageOrTable;
  const auto tree = tagTree(inv);
  if (!tree)
    return kUsageOrTable;
  const auto chosen = chosenTags(inv, *tree, "未做任何改动。");
  if (!chosen)
    return kUsageOrTable;
  const bool add = inv.flags.count("--add") > 0;
  const std::string tagString = tagStringOf(*tree, *chosen);

  // Fingerprints first: while the store has the tables open, every file open checks them.
  const std::vector<FileArg> files = fingerprintArgs(*names);
  auto store = openStore(inv);
  if (!store)
    return kUsageOrTable;
  int status = kOk;
  store->selectTable(schema::kFileTagTable);
  bool ok = store->beginBatch();
  std::int64_t written = 0;
  for (std::size_t i = 0; ok && i < files.size(); ++i) {
    const FileArg& file = files[i];
    if (const std::string why = unstorable(file); !why.empty()) {
      complain(why);
      status = kSomeFailed;
      continue;
    }
    std::string value = tagString;
    if (add) {
      if (auto existing = records_::tagsOf(*store, file.fingerprint))
        value = addedTagString(*tree, *existing, *chosen);
    }
    // The window's own rule cuts a long string at its field; here the cut is said instead.
    if (!records_::fitsTags(value)) {
      complain("标签串超过" + std::to_string(schema::kTagsWidth) +
               "字节，存入时将截掉以下标签，未更改此文件：" + named(file.given) + "：" +
               shownText(lostByCut(*tree, value)));
      status = kSomeFailed;
      continue;
    }
    ok = records_::replaceOrAdd(*store, file.fingerprint, *file.gbkPath, value) !=
         records_::Change::Failed;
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
  const auto names = fileArguments(inv, "untag 需要至少一个文件");
  if (!names)
    return kUsageOrTable;
  std::optional<std::vector<TagEntry>> tree;
  std::vector<int> removed;
  const bool someTags = haveTagOption(inv);
  if (someTags) {
    tree = tagTree(inv);
    if (!tree)
      return kUsageOrTable;
    auto chosen = chosenTags(inv, *tree, "未做任何改动。");
    if (!chosen)
      return kUsageOrTable;
    removed = std::move(*chosen);
  }
  const std::vector<FileArg> files = fingerprintArgs(*names);
  auto store = openStore(inv);
  if (!store)
    return kUsageOrTable;
  int status = kOk;
  store->selectTable(schema::kFileTagTable);
  bool ok = store->beginBatch();
  std::int64_t forgotten = 0;
  std::int64_t changed = 0;
  std::vector<std::string> unknown;
  // A content named twice (the same file, or two copies) is handled and counted once.
  std::unordered_set<std::string> done;
  for (std::size_t i = 0; ok && i < files.size(); ++i) {
    const FileArg& file = files[i];
    if (file.fingerprint.empty()) {
      complain("无法读取文件：" + named(file.given));
      status = kSomeFailed;
      continue;
    }
    if (!done.insert(file.fingerprint).second)
      continue;
    if (!someTags) {
      std::int64_t count = 0;
      const auto change = records_::forgetFingerprint(*store, file.fingerprint, &count);
      if (change == records_::Change::NoRecord)
        unknown.push_back(file.given);
      ok = change != records_::Change::Failed;
      forgotten += count;
      continue;
    }
    const auto existing = records_::tagsOf(*store, file.fingerprint);
    if (!existing) {
      unknown.push_back(file.given);
      continue;
    }
    const std::string rest = removedTagString(*tree, *existing, removed);
    if (rest == *existing)
      continue;
    // The window never stores an empty tag string (it asks for at least one tag), so a record
    // left without tags is forgotten, as the window's forget does.
    if (rest.empty()) {
      ok = records_::forgetCurrent(*store) == records_::Change::Forgotten;
      ++forgotten;
    } else {
      ok = store->replaceField(schema::kTagsField, rest);
      ++changed;
    }
  }
  ok = endBatch(*store, ok);
  if (!ok) {
    complain(storeFailure(*store, "写入文件标签库失败，未更改任何记录"));
    return kUsageOrTable;
  }
  for (const std::string& name : unknown)
    complain("文件标签库中没有此文件的记录：" + named(name));
  if (!unknown.empty())
    status = kSomeFailed;
  if (someTags)
    return closing("已从" + std::to_string(changed) + "条记录中去掉标签，已忘记" +
                       std::to_string(forgotten) + "条不再有标签的记录",
                   status);
  return closing("已忘记" + std::to_string(forgotten) + "条记录", status);
}

}  // namespace mirovane::cli
