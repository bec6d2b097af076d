// Writes the manual page mirovane-cli.1 (roff) to stdout from the same texts as --help, so
// the two never differ. Run by the build.
#include <cstdio>
#include <string>

#include "cli/help_texts.h"

namespace {

// Text for roff: backslashes doubled as \e, a line that would read as a request guarded.
std::string roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\''))
      out += "\\&";
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
    lineStart = c == '\n';
  }
  if (!out.empty() && out.back() != '\n')
    out += '\n';
  return out;
}

}  // namespace

int main() {
  using namespace mirovane::cli;
  std::string page;
  page += ".TH MIROVANE\\-CLI 1 \"\" \"Mirovane\" \"Mirovane\"\n";
  page += ".SH NAME\nmirovane\\-cli \\- 在命令行中使用 Mirovane 的标签库\n";
  page += ".SH SYNOPSIS\n.nf\n" + roff(kToolHelpHead) + ".fi\n";
  page += ".SH COMMANDS\n";
  for (const CommandHelp& help : commandHelps()) {
    page += ".SS " + std::string(help.name) + "\n" + roff(help.summary) + ".PP\n.nf\n" +
            roff(help.text) + ".fi\n";
  }
  page += ".SH NOTES\n.nf\n" + roff(kToolHelpTail) + ".fi\n";
  page += ".SH ENVIRONMENT\n.TP\n.B MIROVANE_DATA\n" + roff("未给 --data 时使用的数据目录。") +
          ".SH FILES\n.TP\n.B data/taglist.edb, data/filetag.edb\n" + roff("标签库与文件标签库。") +
          ".SH SEE ALSO\n.BR mirovane (1)\n";
  return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() && std::fflush(stdout) == 0
             ? 0
             : 1;
}
