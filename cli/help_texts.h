// The help texts of mirovane-cli (Chinese, UTF-8): the tool's and each command's. The --help
// output and the manual page are both made from these. Constants only; thread-safe.
#pragma once

#include <vector>

namespace mirovane::cli {

struct CommandHelp {
  const char* name;
  const char* summary;  // one line, for the list of commands
  const char* text;     // "用法：..." first, then what it does and its options
};

// The tool's own help: usage, global options, exit status.
extern const char* const kToolHelpHead;
extern const char* const kToolHelpTail;

// Every command's help, in the order the help lists them.
const std::vector<CommandHelp>& commandHelps();

// The help of one command; nullptr when there is none.
const CommandHelp* helpOf(const char* name);

}  // namespace mirovane::cli
