// mirovane-cli: the tag library of the window from the shell. See commands.h for the commands;
// arguments and output are UTF-8, the tables hold GBK.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/data_dir.h"
#include "cli/help_texts.h"

#ifndef MIROVANE_VERSION
#define MIROVANE_VERSION "0"
#endif

namespace {

using namespace mirovane::cli;

void printToolHelp() {
  std::string text = kToolHelpHead;
  text += "\n命令：\n";
  for (const CommandHelp& help : commandHelps()) {
    std::string name = help.name;
    // Pads to 10 columns so that the summaries line up: "tag" gets 7 spaces. The max keeps resize
    // from cutting a longer name.
    name.resize(std::max<std::size_t>(name.size(), 10), ' ');
    text += "  " + name + help.summary + "\n";
  }
  text += "\n";
  text += kToolHelpTail;
  std::fputs(text.c_str(), stdout);
}

const CommandInfo* findCommand(const std::string& name) {
  for (const CommandInfo& info : commands()) {
    if (name == info.name)
      return &info;
  }
  return nullptr;
}

// Returns the exit status so that main can report and leave in one statement; takeGlobalOption
// drops it and signals with -1 instead.
int usage(const std::string& message) {
  complain(message);
  complain("用 mirovane-cli --help 查看用法。");
  return kUsageOrTable;
}

// Options every command takes, before or after the command's name; parsed here only.
// Returns: 1 taken (i moved past its value), 0 not a global option, -1 a usage error (said).
int takeGlobalOption(const std::vector<std::string>& args, std::size_t& i, Invocation& inv,
                     bool& explicitData) {
  const std::string& arg = args[i];
  if (arg == "--data") {
    if (i + 1 >= args.size()) {
      usage("--data 需要一个目录");
      return -1;
    }
    // Leaves i on the value, and the caller's loop then steps over it: with --data d tree, i goes
    // from 0 to 1 here and to 2, the command, in the loop.
    inv.dataDir = args[++i];
    explicitData = true;
    return 1;
  }
  if (arg == "--server" || arg == "--library") {
    if (i + 1 >= args.size()) {
      usage(arg + " 需要一个值");
      return -1;
    }
    (arg == "--server" ? inv.server : inv.library) = args[i + 1];
    ++i;
    return 1;
  }
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  if (arg.rfind("--data=", 0) == 0) {
    inv.dataDir = arg.substr(7);
    explicitData = true;
    if (inv.dataDir.empty()) {
      usage("--data 需要一个目录");
      return -1;
    }
    return 1;
  }
  return 0;
}

}  // namespace

// Works from left to right: global options, the command's name, its own options and arguments,
// then the checks and the choice of data folder, and last the command itself. Help and version
// return before the data folder is touched.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Invocation inv;
  bool explicitData = false;
  std::size_t i = 0;
  // Global options before the command.
  for (; i < args.size(); ++i) {
    const int taken = takeGlobalOption(args, i, inv, explicitData);
    if (taken < 0)
      return kUsageOrTable;
    if (taken > 0)
      continue;
    if (args[i] == "--json") {
      inv.json = true;
    } else if (args[i] == "-h" || args[i] == "--help") {
      printToolHelp();
      return kOk;
    } else if (args[i] == "--version" || args[i] == "-V") {
      std::printf("mirovane-cli %s\n", MIROVANE_VERSION);
      return kOk;
    } else {
      // Any other word is taken as the command's name, so a misspelt option in this place is
      // reported as an unknown command.
      break;
    }
  }
  if (i >= args.size())
    return usage("缺少命令");
  std::string name = args[i++];
  if (name == "help") {
    if (i >= args.size()) {
      printToolHelp();
      return kOk;
    }
    const CommandHelp* help = helpOf(args[i].c_str());
    if (!help)
      return usage("未知命令：" + named(args[i]));
    std::fputs(help->text, stdout);
    return kOk;
  }
  const CommandInfo* info = findCommand(name);
  if (!info)
    return usage("未知命令：" + named(name));

  bool optionsEnded = false;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty word count as arguments, and so does every word after "--", even one
    // that begins with a dash.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      inv.args.push_back(arg);
      continue;
    }
    const int taken = optionsEnded ? 0 : takeGlobalOption(args, i, inv, explicitData);
    if (taken < 0)
      return kUsageOrTable;
    if (taken > 0)
      continue;
    const std::size_t equals = arg.find('=');
    // Only long options are split at the equals sign: "--from=a.txt" gives the key "--from" and,
    // below, the value "a.txt". Without an equals sign find gives npos and substr keeps the whole
    // word.
    const std::string key = arg.rfind("--", 0) == 0 ? arg.substr(0, equals) : arg;
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(helpOf(info->name)->text, stdout);
      return kOk;
    } else if (info->options.count(key)) {
      if (key != arg) {
        inv.options[key].push_back(arg.substr(equals + 1));
        continue;
      }
      if (i + 1 >= args.size())
        return usage(arg + " 需要一个值");
      // The next word is the value even if it begins with a dash. Values are appended, so a
      // repeated option such as -t keeps them all in order.
      inv.options[arg].push_back(args[++i]);
    } else if (info->flags.count(arg)) {
      inv.flags.insert(arg);
      if (arg == "--json")
        inv.json = true;
    } else {
      return usage(name + " 没有选项 " + named(arg));
    }
  }
  if (!info->takesArguments && !inv.args.empty())
    return usage(name + " 不接受参数");
  // A --json given before the command could not be checked there, as the command's flags were not
  // yet known.
  if (inv.json && !info->flags.count("--json"))
    return usage(name + " 没有 --json 输出");
  // --data wins over MIROVANE_DATA, which wins over the default folder; a variable set to nothing
  // counts as unset.
  if (!explicitData) {
    const char* fromEnvironment = std::getenv("MIROVANE_DATA");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
      inv.dataDir = fromEnvironment;
      inv.dataSource = "MIROVANE_DATA";
    } else {
      inv.dataDir = defaultDataDir();
      inv.dataSource = "program";
      // The window creates the folder at its first start; so does the tool beside it.
      ::mkdir(inv.dataDir.c_str(), 0777);
    }
  } else {
    inv.dataSource = "--data";
  }
  struct stat st {};
  // Refuses only what exists and is not a folder; when stat fails, the command runs all the same.
  // stat follows symbolic links, so a link to a folder passes.
  if (::stat(inv.dataDir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    complain("数据目录 " + named(inv.dataDir) + " 不是文件夹");
    return kUsageOrTable;
  }
  return info->run(inv);
}
