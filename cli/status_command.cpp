// status and info: the window's summary counts, and where the library in use lies.

#include <sys/stat.h>

#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/data_dir.h"
#include "cli/output.h"
#include "cli/paths.h"
#include "cli/server_library.h"
#include "library/schema.h"
#include "library/startup.h"
#include "library/table_reading.h"

namespace mirovane::cli {
namespace {

// Gives the number of tags first, then of file-tag records. Both commands call it before writing
// anything, so a failure leaves no partial output.
std::optional<std::pair<std::int64_t, std::int64_t>> counts(const Invocation& inv) {
  // The server is asked about first, so a server library does not depend on readable(inv) passing
  // for the local tables.
  if (onServer(inv)) {
    std::string error;
    auto found = serverCounts(inv, &error);
    if (!found)
      complain(error);
    return found;
  }
  if (!readable(inv))
    return std::nullopt;
  const auto tags = keptRecordCount(tagTableFile(inv.dataDir), schema::tagTableFields());
  const auto files = keptRecordCount(fileTagTableFile(inv.dataDir), schema::fileTagTableFields());
  // Both numbers are needed. If either is absent, countRecords supplies the pair, so one result
  // does not mix the two ways of counting.
  if (tags && files)
    return std::make_pair(*tags, *files);
  std::string error;
  auto scanned = countRecords(inv.dataDir, &error);
  if (!scanned)
    complain(error);
  return scanned;
}

// Gives -1 when stat fails. runInfo prints that number as it is instead of failing, since the size
// is only information.
long long fileBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

int runStatus(const Invocation& inv) {
  const auto found = counts(inv);
  if (!found)
    return kUsageOrTable;
  const auto [tags, files] = *found;
  Out out(stdout);
  if (inv.json) {
    out << "{\"tags\":" << static_cast<long long>(tags)
        << ",\"files\":" << static_cast<long long>(files) << "}\n";
  } else {
    out << "数据库信息摘要： 当前数据库中共有标签" << static_cast<long long>(tags)
        << "个  |  共记录了" << static_cast<long long>(files) << "个文件的标签信息。\n";
  }
  // Exit code kOk also needs finish to succeed; having the counts is not enough.
  return finish(out) ? kOk : kUsageOrTable;
}

// Describes either a server library or a data folder. The two JSON forms differ: a server has
// "server" and "library" and no file or bytes, a folder has "dataDir" and gives both for each
// table.
int runInfo(const Invocation& inv) {
  const auto found = counts(inv);
  if (!found)
    return kUsageOrTable;
  // Asks the same question as counts did, so the numbers and the naming belong to the same
  // library.
  if (onServer(inv)) {
    const ServerNaming naming = serverNaming(inv);
    Out out(stdout);
    if (inv.json) {
      out << "{\"server\":" << jsonString(naming.where)
          << ",\"library\":" << jsonString(naming.library)
          << ",\"source\":" << jsonString(naming.source)
          << ",\"tagTable\":{\"records\":" << static_cast<long long>(found->first) << "}"
          << ",\"fileTagTable\":{\"records\":" << static_cast<long long>(found->second) << "}}\n";
    } else {
      out << "库：" << naming.where << "（由 " << naming.source << " 指定）\n"
          << "标签库：" << static_cast<long long>(found->first) << "条记录\n"
          << "文件标签库：" << static_cast<long long>(found->second) << "条记录\n";
    }
    return finish(out) ? kOk : kUsageOrTable;
  }
  // The table paths are built from the absolute folder, so the printed names hold from any working
  // directory.
  const std::string folder = absolutePath(inv.dataDir);
  const std::string tagFile = tagTableFile(folder);
  const std::string fileTagFile = fileTagTableFile(folder);
  // Any source other than the two named ones is described as the data/ folder beside the program.
  // JSON prints inv.dataSource itself instead of a phrase.
  const char* source = inv.dataSource == "--data"          ? "由 --data 指定"
                       : inv.dataSource == "MIROVANE_DATA" ? "由环境变量 MIROVANE_DATA 指定"
                                                           : "程序所在目录下的 data/";
  Out out(stdout);
  if (inv.json) {
    out << "{\"dataDir\":" << jsonString(folder) << ",\"source\":" << jsonString(inv.dataSource)
        << ",\"tagTable\":{\"file\":" << jsonString(tagFile) << ",\"bytes\":" << fileBytes(tagFile)
        << ",\"records\":" << static_cast<long long>(found->first) << "}"
        << ",\"fileTagTable\":{\"file\":" << jsonString(fileTagFile)
        << ",\"bytes\":" << fileBytes(fileTagFile)
        << ",\"records\":" << static_cast<long long>(found->second) << "}}\n";
  } else {
    // Asked once and passed to each shownName call, so all three paths are shown under the same
    // rule.
    const bool terminal = stdoutIsTerminal();
    out << "数据目录：" << shownName(folder, terminal) << "（" << source << "）\n"
        << "标签库：" << shownName(tagFile, terminal) << "，" << fileBytes(tagFile) << "字节，"
        << static_cast<long long>(found->first) << "条记录\n"
        << "文件标签库：" << shownName(fileTagFile, terminal) << "，" << fileBytes(fileTagFile)
        << "字节，" << static_cast<long long>(found->second) << "条记录\n";
  }
  return finish(out) ? kOk : kUsageOrTable;
}

}  // namespace mirovane::cli
