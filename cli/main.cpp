// mirovane-cli: the tag library of the window from the shell. See commands.h for the commands;
// arguments and output are UTF-8, the tables hold GBK.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/data_dir.h"
#include "cli/server_library.h"

namespace {

using namespace mirovane::cli;

const char* const kToolHelp =
    "用法：mirovane-cli [--data 目录] 命令 [参数...]\n"
    "在命令行中使用窗口程序的标签库。默认使用程序所在目录下的 data/，\n"
    "--data 目录 指定另一个数据目录（其中有 taglist.edb 与 filetag.edb）。\n"
    "--server 连接字符串 [--library 库名] 使用 PostgreSQL 服务器上的库（也可用环境变量\n"
    "MIROVANE_SERVER、MIROVANE_LIBRARY，或数据目录中的 server.conf）。\n"
    "\n"
    "命令：\n"
    "  tree                     显示标签树\n"
    "  tags 文件...             显示文件的标签\n"
    "  tag -t 标签... 文件...   给文件赋予标签（--add 保留原有标签）\n"
    "  untag 文件...            忘记文件的记录\n"
    "  files 查询...            按标签查找文件（and、or、not、括号）\n"
    "  missing                  列出文件已不在原处的记录\n"
    "  repair [-n] 文件夹...    在文件夹中找回被移走的文件并更新记录\n"
    "  untagged 文件夹...       列出文件夹中没有记录的文件\n"
    "  status                   显示数据库信息摘要\n"
    "  export tags|files        写出文本文件\n"
    "  import tags|files        读入文本文件\n"
    "\n"
    "tree、tags、files、missing、untagged、status 可加 --json 输出 JSON。\n"
    "mirovane-cli 命令 --help 显示该命令的用法。\n"
    "退出状态：0 成功；1 部分文件无法处理（均已列出）；2 用法错误或数据库错误。\n";

void print(const char* text) {
  std::fputs(text, stdout);
}

const CommandInfo* findCommand(const std::string& name) {
  for (const CommandInfo& info : commands()) {
    if (name == info.name)
      return &info;
  }
  return nullptr;
}

int usage(const std::string& message) {
  complain(message);
  complain("用 mirovane-cli --help 查看用法。");
  return kUsageOrTable;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Invocation inv;
  bool explicitData = false;
  std::size_t i = 0;
  // Global options before the command.
  for (; i < args.size(); ++i) {
    if (args[i] == "--data") {
      if (i + 1 >= args.size())
        return usage("--data 需要一个目录");
      inv.dataDir = args[++i];
      explicitData = true;
    } else if (args[i] == "--server" || args[i] == "--library") {
      if (i + 1 >= args.size())
        return usage(args[i] + " 需要一个值");
      (args[i] == "--server" ? inv.server : inv.library) = args[i + 1];
      ++i;
    } else if (args[i] == "--json") {
      inv.json = true;
    } else if (args[i] == "-h" || args[i] == "--help") {
      print(kToolHelp);
      return kOk;
    } else {
      break;
    }
  }
  if (i >= args.size())
    return usage("缺少命令");
  std::string name = args[i++];
  if (name == "help") {
    if (i >= args.size()) {
      print(kToolHelp);
      return kOk;
    }
    const CommandInfo* info = findCommand(args[i]);
    if (!info)
      return usage("未知命令：" + args[i]);
    print(info->help);
    return kOk;
  }
  const CommandInfo* info = findCommand(name);
  if (!info)
    return usage("未知命令：" + name);

  bool optionsEnded = false;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      inv.args.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      print(info->help);
      return kOk;
    } else if (arg == "--data") {
      if (i + 1 >= args.size())
        return usage("--data 需要一个目录");
      inv.dataDir = args[++i];
      explicitData = true;
    } else if (arg == "--server" || arg == "--library") {
      if (i + 1 >= args.size())
        return usage(arg + " 需要一个值");
      (arg == "--server" ? inv.server : inv.library) = args[i + 1];
      ++i;
    } else if (info->options.count(arg)) {
      if (i + 1 >= args.size())
        return usage(arg + " 需要一个值");
      inv.options[arg].push_back(args[++i]);
    } else if (info->flags.count(arg)) {
      inv.flags.insert(arg);
      if (arg == "--json")
        inv.json = true;
    } else {
      return usage(name + " 没有选项 " + arg);
    }
  }
  if (!info->takesArguments && !inv.args.empty())
    return usage(name + " 不接受参数");
  if (inv.json && !info->flags.count("--json"))
    return usage(name + " 没有 --json 输出");
  if (!explicitData) {
    inv.dataDir = defaultDataDir();
    // The window creates the folder at its first start; so does the tool beside it.
    ::mkdir(inv.dataDir.c_str(), 0777);
  }
  if (!worksOnServer(name) && onServer(inv)) {
    complain(name + " 只能用于数据目录中的库，不能用于服务器上的库");
    return kUsageOrTable;
  }
  return info->run(inv);
}
