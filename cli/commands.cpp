// The table of commands: names, flags and options. Their help texts are in help_texts.
#include "cli/commands.h"

#include "cli/command_steps.h"
#include "cli/server_library.h"

namespace mirovane::cli {

// A row gives the name, the function, the flags that stand alone, the options that take a value,
// and whether other arguments are accepted. For "tag", "--add" therefore stands in the first set
// and "-t" in the second.
const std::vector<CommandInfo>& commands() {
  // Built at the first call and kept until the program ends, so references to its entries stay
  // valid.
  static const std::vector<CommandInfo> list = {
      {"tree", runTree, {"--json", "-n", "-0"}, {}, true},
      {"tags", runTags, {"--json", "-0"}, {"--from"}, true},
      {"tag", runTag, {"--add", "-0"}, {"-t", "--from"}, true},
      {"untag", runUntag, {"-0"}, {"-t", "--from"}, true},
      {"files", runFiles, {"--json", "-0", "--count", "--exact"}, {"--path"}, true},
      {"missing", runMissing, {"--json", "-0"}, {}, false},
      {"repair", runRepair, {"-n", "--manual", "--forget-missing"}, {}, true},
      {"untagged", runUntagged, {"--json", "-0"}, {}, true},
      {"dupes", runDupes, {"--json"}, {}, true},

      {"status", runStatus, {"--json"}, {}, false},
      {"info", runInfo, {"--json"}, {}, false},
      {"export", runExport, {}, {}, true},
      {"import", runImport, {"--yes"}, {}, true},
      {"server", runServer, {"--replace"}, {}, true},
  };
  return list;
}

}  // namespace mirovane::cli
