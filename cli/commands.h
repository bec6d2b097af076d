// The commands of mirovane-cli. Each takes its parsed arguments, works on the tables of one
// data folder and writes its results to stdout and its messages (Chinese, UTF-8) to stderr.
// Not thread-safe: one command runs at a time.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/table_store.h"

namespace mirovane::cli {

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kSomeFailed = 1;  // some files could not be handled; each was named
inline constexpr int kUsageOrTable = 2;

// One command line after the global options: the command's flags, the values of its options
// (in order) and its other arguments, all still UTF-8.
struct Invocation {
  std::string dataDir;
  std::string dataSource;  // where dataDir came from: "--data", "MIROVANE_DATA" or "program"
  bool json = false;
  std::set<std::string> flags;
  std::map<std::string, std::vector<std::string>> options;
  std::vector<std::string> args;
  // --server and --library, when given (see cli/server_library.h).
  std::optional<std::string> server;
  std::optional<std::string> library;
};

using Command = int (*)(const Invocation&);

struct CommandInfo {
  const char* name;
  Command run;
  std::set<std::string> flags;    // e.g. "-n", "--add"
  std::set<std::string> options;  // take a value, e.g. "-t"
  bool takesArguments;
};

// Every command, in the order the help lists them.
const std::vector<CommandInfo>& commands();

// Prints a message line on stderr.
void complain(const std::string& message);

// Both tables of the invocation's data folder opened in a new store as the window's start-up
// does; nullptr after a message when that fails.
std::unique_ptr<TableStore> openStore(const Invocation& inv);

}  // namespace mirovane::cli
