/*
 * Carries the work common to the commands, from checking arguments to flushing output. Steps that
 * open or read the library first ask onServer, then go to the server's store or to the tables in
 * inv.dataDir, so a command need not know which it has. Most failures are told on stderr here and
 * come back as nullopt, nullptr or false, leaving the caller to choose an exit status;
 * scanRecordsInParts hands its error text back instead.
 */
#include "cli/command_steps.h"

#include <cstdio>

#include "cli/data_dir.h"
#include "cli/fingerprints.h"
#include "cli/paths.h"
#include "cli/server_library.h"
#include "text/gbk.h"

namespace mirovane::cli {

void complain(const std::string& message) {
  // Written by length, so a % or a NUL byte in the message goes out as it stands.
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

// Converts arguments to GBK; the first one without a GBK form is refused.
std::optional<std::vector<std::string>> toGbk(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const std::string& arg : args) {
    std::optional<std::string> gbk = text::utf8ToGbk(arg);
    if (!gbk) {
      // isValidUtf8 only chooses the wording: valid text with a character GBK lacks, or bytes that
      // are not UTF-8 at all.
      complain("参数“" + named(arg) + "”" +
               (isValidUtf8(arg) ? "含有无法用GBK表示的字符" : "不是有效的UTF-8文字") +
               "，表中无法存放或查找它。");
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

int closing(const std::string& line, int status) {
  complain(line);
  return status;
}

std::string named(std::string_view name) {
  return shownName(name, true);
}

std::optional<std::vector<std::string>> fileArguments(const Invocation& inv, const char* missing) {
  std::vector<std::string> files = inv.args;
  const auto from = inv.options.find("--from");
  const char separator = inv.flags.count("-0") ? '\0' : '\n';
  if (from != inv.options.end()) {
    for (const std::string& source : from->second) {
      std::FILE* f = source == "-" ? stdin : std::fopen(source.c_str(), "rb");
      if (f == nullptr) {
        complain("无法读取文件列表：" + named(source));
        return std::nullopt;
      }
      std::string name;
      // An int, so that EOF stays distinct from a byte of value 0xFF.
      int c;
      while ((c = std::getc(f)) != EOF) {
        if (static_cast<char>(c) != separator) {
          name += static_cast<char>(c);
          continue;
        }
        // Empty names are dropped: "a", two newlines and "b" give two files, not three.
        if (!name.empty())
          files.push_back(std::move(name));
        // A moved-from string has no promised content, so it is cleared before the next name.
        name.clear();
      }
      const bool failed = std::ferror(f) != 0;
      if (f != stdin)
        std::fclose(f);
      // getc returns EOF for a read error as well as at the end; checking here keeps a name cut
      // short by an error from being taken as a file.
      if (failed) {
        complain("读取文件列表时出错：" + named(source));
        return std::nullopt;
      }
      // The last name may lack a separator after it: in "a\nb" the loop adds "a" and this adds
      // "b".
      if (!name.empty())
        files.push_back(std::move(name));
    }
  }
  if (files.empty()) {
    complain(missing);
    return std::nullopt;
  }
  return files;
}

// The arguments a command needs: at least one, each with a GBK form.
bool haveArguments(const Invocation& inv, const char* missing) {
  if (inv.args.empty()) {
    complain(missing);
    return false;
  }
  // The converted arguments are thrown away; the call serves to refuse, with its message, one that
  // has no GBK form.
  return toGbk(inv.args).has_value();
}

// Read-only commands: the tables must exist (created as at the window's first start), then
// are read in one pass without the store. Each step says why when it fails.
namespace {

// Step returns a bool or an optional. An optional holding an empty list counts as success, so an
// empty table prints no error.
template <typename Step>
auto orSay(Step step) {
  std::string error;
  auto result = step(&error);
  if (!result)
    complain(error);
  return result;
}

}  // namespace

bool readable(const Invocation& inv) {
  // A server library's tables are made at its store's opening; no local file is touched.
  if (onServer(inv))
    return true;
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

std::optional<std::vector<ScanPart>> scanRecordsInParts(
    const Invocation& inv, std::string* error,
    const std::function<void(const FileTagView&, ScanPart&)>& each, bool mapFile) {
  // mapFile has no effect for a server library.
  if (onServer(inv))
    return scanServerFileTags(inv, error, each);
  return scanFileTagsInParts(inv.dataDir, error, each, mapFile);
}

std::vector<FileArg> fingerprintArgs(const std::vector<std::string>& args) {
  std::vector<FileArg> files;
  std::vector<std::string> paths;
  for (const std::string& arg : args) {
    FileArg file{arg, absolutePath(arg), std::nullopt, {}};
    if (isValidUtf8(file.path))
      file.gbkPath = text::utf8ToGbk(file.path);
    // paths and files grow together, so prints[i] below belongs to files[i]. The path is copied
    // before file is moved away.
    paths.push_back(file.path);
    files.push_back(std::move(file));
  }
  const std::vector<std::string> prints = fingerprintMany(paths);
  for (std::size_t i = 0; i < files.size(); ++i)
    files[i].fingerprint = prints[i];
  return files;
}

// *ok is only ever cleared, so the caller sets it to true beforehand and may share it between
// calls.
std::vector<FoundFile> fingerprintFolders(const std::vector<std::string>& folders, bool* ok,
                                          bool storable) {
  std::vector<std::string> unreadableFolders;
  const std::vector<std::string> paths = regularFilesUnder(folders, &unreadableFolders);
  for (const std::string& folder : unreadableFolders) {
    complain("无法读取文件夹：" + named(folder));
    *ok = false;
  }
  const std::vector<std::string> prints = fingerprintMany(paths, true);
  std::vector<FoundFile> found;
  found.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // An unreadable file stays in the result with an empty fingerprint. An empty second field
    // means either that storable was false or that the file has no storable path.
    found.push_back({paths[i],
                     storable ? storablePath(paths[i]).value_or(std::string()) : std::string(),
                     prints[i]});
    if (prints[i].empty()) {
      complain("无法读取文件：" + named(paths[i]));
      *ok = false;
    }
  }
  return found;
}

}  // namespace mirovane::cli
