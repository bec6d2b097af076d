// status: the window's summary counts.

#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/data_dir.h"
#include "cli/output.h"
#include "cli/paths.h"
#include "cli/server_library.h"

namespace mirovane::cli {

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

}  // namespace mirovane::cli
