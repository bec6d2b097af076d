// export and import: the text files of the maintenance buttons, from the shell.
#include "cli/commands.h"

namespace mirovane::cli {

int runExport(const Invocation&) {
  complain("export 尚未实现");
  return kUsageOrTable;
}

int runImport(const Invocation&) {
  complain("import 尚未实现");
  return kUsageOrTable;
}

}  // namespace mirovane::cli
