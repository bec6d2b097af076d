// tags, tag and untag: the tags of files, found by their content.

#include <unordered_map>

#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/data_dir.h"
#include "cli/output.h"
#include "cli/paths.h"
#include "cli/tag_edit.h"
#include "library/file_tag_records.h"
#include "library/schema.h"
#include "tagging/file_ops.h"
#include "text/gbk.h"

namespace mirovane::cli {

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
    std::string value = tagString;
    if (add) {
      if (auto existing = file_tag_records::tagsOf(*store, file.fingerprint))
        value = addedTagString(*tree, *existing, chosen);
    }
    ok = file_tag_records::replaceOrAdd(*store, file.fingerprint, *file.gbkPath, value) !=
         file_tag_records::Change::Failed;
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
    std::int64_t count = 0;
    const auto change = file_tag_records::forgetFingerprint(*store, file.fingerprint, &count);
    if (change == file_tag_records::Change::NoRecord)
      unknown.push_back(file.given);
    ok = change != file_tag_records::Change::Failed;
    forgotten += count;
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

}  // namespace mirovane::cli
