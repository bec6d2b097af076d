// The table of commands: names, options and help texts.
#include "cli/commands.h"

#include "cli/command_steps.h"
#include "cli/server_library.h"

namespace mirovane::cli {

const std::vector<CommandInfo>& commands() {
  static const std::vector<CommandInfo> list = {
      {"tree",
       runTree,
       {"--json"},
       {},
       false,
       "用法：mirovane-cli tree [--json]\n"
       "按标签树的顺序列出所有标签，下级标签缩进两格。\n"},
      {"tags",
       runTags,
       {"--json"},
       {},
       true,
       "用法：mirovane-cli tags [--json] 文件...\n"
       "按文件内容指纹查出每个文件的标签串，每行“文件: 标签串”，未记录的文件标签串为空。\n"},
      {"tag",
       runTag,
       {"--add"},
       {"-t"},
       true,
       "用法：mirovane-cli tag -t 标签 [-t 标签 ...] [--add] 文件...\n"
       "把这些标签赋予各文件（如同勾选后按“更新文件标签”）：标签串按标签树顺序组成，\n"
       "已有记录的替换其标签串，没有记录的新增一条。全部写入在一次事务中完成。\n"
       "  -t 标签   要赋予的标签，必须是标签树中的标签，可重复\n"
       "  --add     保留文件原有的标签，只添加这些标签\n"
       "无法读取或路径超过200字节的文件被跳过并逐个列出。\n"},
      {"untag",
       runUntag,
       {},
       {},
       true,
       "用法：mirovane-cli untag 文件...\n"
       "忘记这些文件（按内容指纹）的记录。\n"},
      {"files",
       runFiles,
       {"--json", "-0", "--count"},
       {},
       true,
       "用法：mirovane-cli files [-0] [--count] [--json] 查询...\n"
       "列出标签串符合查询的文件路径，按表中顺序每行一个。\n"
       "查询由标签与 and、or、not、( 、) 组成，相邻的标签表示 and；\n"
       "标签按窗口中的搜索规则匹配（标签串中从字符开头起逐字节相同的一段）。\n"
       "  -0        以 NUL 字符分隔路径\n"
       "  --count   只输出符合的记录数\n"
       "例：mirovane-cli files 风景 '(' 2023 or 2024 ')' not 草稿\n"},
      {"missing",
       runMissing,
       {"--json"},
       {},
       false,
       "用法：mirovane-cli missing [--json]\n"
       "列出路径已不再指向具有记录指纹的普通文件的记录（文件在程序外被移走、删除或改动）。\n"},
      {"repair",
       runRepair,
       {"-n"},
       {},
       true,
       "用法：mirovane-cli repair [-n] 文件夹...\n"
       "计算这些文件夹下所有普通文件的指纹，把每条缺失记录指向指纹相同的文件\n"
       "（有多个时取路径顺序中的第一个），逐条列出修改，并报告未能找到文件的缺失记录数。\n"
       "  -n        只列出，不修改\n"},
      {"untagged",
       runUntagged,
       {"--json", "-0"},
       {},
       true,
       "用法：mirovane-cli untagged [-0] [--json] 文件夹...\n"
       "列出这些文件夹下指纹没有记录的普通文件，按路径顺序每行一个。\n"},
      {"status",
       runStatus,
       {"--json"},
       {},
       false,
       "用法：mirovane-cli status [--json]\n"
       "显示数据库信息摘要：标签库与文件标签库的记录数。\n"},
      {"export",
       runExport,
       {},
       {},
       true,
       "用法：mirovane-cli export tags|files\n"
       "把标签库（tags）或文件标签库（files）写出到数据目录中的 taglist.txt 或 filetag.txt。\n"},
      {"import",
       runImport,
       {"--yes"},
       {},
       true,
       "用法：mirovane-cli import tags|files [--yes]\n"
       "读入数据目录中的 taglist.txt 或 filetag.txt：检查全部内容后，标签库被整体替换，\n"
       "文件标签库按 hash 合并。需要确认；--yes 表示确认，否则在终端上询问。\n"},
      {"server",
       runServer,
       {"--replace"},
       {},
       true,
       "用法：mirovane-cli [--data 目录] --server 连接字符串 [--library 库名] server push|pull "
       "[--replace]\n"
       "push 把数据目录中的库原样复制到服务器上的库，pull 把服务器上的库原样复制到数据目录。\n"
       "目标中已有记录时不做任何改动，除非加 --replace（整体替换）。\n"},
  };
  return list;
}

}  // namespace mirovane::cli
