/*
 * Holds the wording of the tool's help as constant strings and looks up a command's entry by name.
 * main prints the head, then a list made from each entry's name and summary, then the tail; the
 * manual page is built from the same pieces, so an edit here changes both outputs. The strings go
 * out through fputs or fwrite rather than as a printf format, so a percent sign needs no doubling.
 * Each multi-line text ends in its own newline, since fputs adds none.
 */
#include "cli/help_texts.h"

#include <cstring>

namespace mirovane::cli {

// The final newline matters: main follows this text with another newline, and the two together
// make the empty line before the list of commands.
const char* const kToolHelpHead =
    "用法：mirovane-cli [--data 目录] 命令 [参数...]\n"
    "在命令行中使用窗口程序的标签库。数据目录（其中有 taglist.edb 与 filetag.edb）依次取\n"
    "--data 目录（或 --data=目录）、环境变量 MIROVANE_DATA、程序所在目录下的 data/。\n"
    "  --data 目录   使用这个数据目录\n"
    "  --server 连接字符串 [--library 库名]\n"
    "                使用 PostgreSQL 服务器上的库（也可用环境变量 MIROVANE_SERVER、\n"
    "                MIROVANE_LIBRARY，或数据目录中的 server.conf）\n"
    "  --version     显示版本\n"
    "  --help        显示本帮助\n";

// The backslash before udcXX is doubled so that the reader sees one; a single one would start a
// universal character name for the compiler. The exit statuses are written out as numbers, so a
// change to the status constants has to be made here too.
const char* const kToolHelpTail =
    "tree、tags、files、missing、untagged、dupes、status、info 可加 --json 输出 JSON。\n"
    "JSON 中不是有效 UTF-8 的字节写作 \\udcXX（XX 为该字节的值，即 Python 的\n"
    "surrogateescape），可据此还原原来的字节。\n"
    "输出到终端时，含控制字符的文件名写成 $'...' 形式（如同 ls）；输出到管道时原样输出，\n"
    "-0 与 --json 给出确切的名称。各命令的摘要行都写到标准错误。\n"
    "mirovane-cli 命令 --help 显示该命令的用法。\n"
    "退出状态：0 成功；1 部分文件无法处理（均已列出）；2 用法错误或数据库错误。\n";

// The order of the entries is the order of both the command list and the manual page's sections.
// main uses helpOf's result for --help as it is, so it relies on an entry here for every command
// findCommand can return, under the same name.
const std::vector<CommandHelp>& commandHelps() {
  // Built on the first call, once even with several threads, and kept until the program ends, so
  // pointers into it stay good. The fields are filled by position and all three are plain strings:
  // swapping summary and text, or losing the comma between them, still compiles.
  static const std::vector<CommandHelp> helps = {
      {"tree", "显示或编辑标签树",
       "用法：mirovane-cli tree [--json|-0]\n"
       "      mirovane-cli tree add 路径\n"
       "      mirovane-cli tree rename [-n] 标签 新名称\n"
       "      mirovane-cli tree move 标签 上级标签|/\n"
       "      mirovane-cli tree delete 标签\n"
       "      mirovane-cli tree merge [-n] 标签 目标标签\n"
       "不带子命令时按标签树的顺序列出所有标签，下级标签缩进两格；首尾有空格的标签加引号显示。\n"
       "-0 时每个标签的文字后跟一个 NUL，不缩进、不加引号。\n"
       "标签写作它的文字，文字重复时写作从顶层起的路径（父/子）。\n"
       "  add       添加标签，路径中缺少的上级标签一并添加（如 风景/海边）\n"
       "  rename    改名，并把所有标签串中的这个标签（按整个标签比较）改为新名称\n"
       "  move      把标签连同下级移到另一个标签之下，/ 表示顶层\n"
       "  delete    删除标签及其所有下级标签（文件的标签串不变）\n"
       "  merge     把标签并入目标标签：下级标签移到目标之下，标签串中的它改为目标（已有目标的\n"
       "            只保留一个），然后删除它\n"
       "  -n        只显示将改动的标签串数目与例子，不修改\n"
       "标签串的改写在一次事务中完成并报告条数；窗口程序在下次刷新时看到结果，\n"
       "正在运行的窗口程序请重新启动以载入新的标签树。\n"},
      {"tags", "显示文件的标签，或每个标签的记录数",
       "用法：mirovane-cli tags [--json] [-0] [--from 列表] [文件...]\n"
       "按文件内容指纹查出每个文件的标签串，每行“文件: 标签串”，未记录的文件标签串为空。\n"
       "不给文件时列出标签树中的每个标签及标签串中含有它的记录数（“数目<TAB>路径”）。\n"
       "JSON 中 tags 为标签串中属于标签树的标签，otherText 为不属于标签树的文字。\n"
       "  --from 列表  从文件读入文件名（- 表示标准输入），每行一个\n"
       "  -0        读入的文件名以 NUL 分隔；输出“文件 NUL 标签串 NUL”\n"},
      {"tag", "给文件赋予标签",
       "用法：mirovane-cli tag -t 标签 [-t 标签 ...] [--add] [--from 列表 [-0]] 文件...\n"
       "把这些标签赋予各文件（如同勾选后按“更新文件标签”）：标签串按标签树顺序组成，\n"
       "已有记录的替换其标签串，没有记录的新增一条。全部写入在一次事务中完成。\n"
       "  -t 标签   要赋予的标签，必须是标签树中的标签，可重复\n"
       "  --add     保留文件原有的标签，只添加这些标签\n"
       "  --from 列表  从文件读入文件名（- 表示标准输入），每行一个；-0 表示以 NUL 分隔\n"
       "无法读取、名称不是 UTF-8 或无法用 GBK 表示、路径超过200字节的文件被跳过并逐个列出；\n"
       "标签串超过512字节的文件不作更改，并列出会被截掉的标签。\n"},
      {"untag", "忘记文件的记录，或去掉文件的某些标签",
       "用法：mirovane-cli untag [-t 标签 ...] [--from 列表 [-0]] 文件...\n"
       "不带 -t 时忘记这些文件（按内容指纹）的记录。\n"
       "带 -t 时只从这些文件的标签串中去掉这些标签（按整个标签比较），其余原样保留；\n"
       "去掉后不再有任何标签的记录被忘记（窗口程序从不存放空的标签串）。\n"
       "没有记录的文件逐个列出，同一内容只处理和计数一次。\n"},
      {"files", "按标签查找文件",
       "用法：mirovane-cli files [-0] [--count] [--json] [--exact] [--path 文件夹] 查询...\n"
       "列出标签串符合查询的文件路径，按表中顺序每行一个。\n"
       "查询由标签与 and、or、not、( 、) 组成，相邻的标签表示 and；\n"
       "标签按窗口中的搜索规则匹配（标签串中从字符开头起逐字节相同的一段）。\n"
       "要查找与这些词相同的标签，在前面加反斜杠：'\\and'、'\\('（'\\\\x' 表示 \\x）。\n"
       "  -0        以 NUL 字符分隔路径\n"
       "  --count   只输出符合的记录数\n"
       "  --exact   标签须是标签串中的一个完整标签，而不只是其中的一段文字\n"
       "  --path 文件夹  只列出路径在这个文件夹之下的记录\n"
       "例：mirovane-cli files 风景 '(' 2023 or 2024 ')' not 草稿\n"},
      {"missing", "列出文件已不在原处的记录",
       "用法：mirovane-cli missing [-0] [--json]\n"
       "列出路径已不再指向具有记录指纹的普通文件的记录（文件在程序外被移走、删除或改动）。\n"
       "  -0        以 NUL 字符分隔路径\n"},
      {"repair", "找回被移走的文件并更新记录",
       "用法：mirovane-cli repair [-n] 文件夹...\n"
       "      mirovane-cli repair [-n] --manual 旧路径 新路径\n"
       "      mirovane-cli repair [-n] --forget-missing\n"
       "计算这些文件夹下所有普通文件的指纹，把每条缺失记录指向指纹相同的文件，逐条列出修改，\n"
       "并报告未能找到文件的缺失记录数。有多个候选文件时列出它们，取离旧路径最近的一个：\n"
       "先比末尾相同的路径部分（文件名，再往上的文件夹），再比开头相同的文件夹；\n"
       "最近的有几个一样近时都不取，并说明。\n"
       "  --manual  把路径为旧路径的记录指向新路径；旧路径是文件夹时，其下的所有记录一并改写\n"
       "  --forget-missing  忘记所有缺失记录（文件已永久丢失时）\n"
       "  -n        只列出，不修改\n"},
      {"untagged", "列出文件夹中没有记录的文件",
       "用法：mirovane-cli untagged [-0] [--json] 文件夹...\n"
       "列出这些文件夹下指纹没有记录的普通文件，按路径顺序每行一个。\n"},
      {"dupes", "列出内容相同的文件",
       "用法：mirovane-cli dupes [--json] [文件夹...]\n"
       "列出这些文件夹下内容指纹相同的普通文件，每组之间空一行；不给文件夹时列出文件标签库中\n"
       "指纹相同的记录。\n"},
      {"status", "显示数据库信息摘要",
       "用法：mirovane-cli status [--json]\n"
       "显示数据库信息摘要：标签库与文件标签库的记录数。\n"},
      {"info", "显示数据目录与表文件",
       "用法：mirovane-cli info [--json]\n"
       "显示所用的数据目录、它从何而来，以及两个表文件的大小与记录数。\n"},
      {"export", "写出文本文件",
       "用法：mirovane-cli export tags|files\n"
       "把标签库（tags）或文件标签库（files）写出到数据目录中的 taglist.txt 或 filetag.txt。\n"},
      {"import", "读入文本文件",
       "用法：mirovane-cli import tags|files [--yes]\n"
       "读入数据目录中的 taglist.txt 或 filetag.txt：检查全部内容后，标签库被整体替换，\n"
       "文件标签库按 hash 合并。需要确认；--yes 表示确认，否则在终端上询问。\n"},
      {"server", "在数据目录与服务器之间复制库",
       "用法：mirovane-cli [--data 目录] --server 连接字符串 [--library 库名] server push|pull "
       "[--replace]\n"
       "push 把数据目录中的库原样复制到服务器上的库，pull 把服务器上的库原样复制到数据目录。\n"
       "目标中已有记录时不做任何改动，除非加 --replace（整体替换）。\n"},
  };
  return helps;
}

// Compares whole names, case included: a search for "tag" passes over "tags" and stops at the next
// entry. name must not be null, since strcmp reads it.
const CommandHelp* helpOf(const char* name) {
  for (const CommandHelp& help : commandHelps()) {
    if (std::strcmp(help.name, name) == 0)
      return &help;
  }
  // main's help command turns this into the unknown-command error.
  return nullptr;
}

}  // namespace mirovane::cli
