// The start-up notice text: one line per file that failed, naming it and why.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup_report.h"

namespace mirovane {
namespace {

// Hands lists of StartupProblem values to startupProblemsText and compares the whole returned
// text, so wording, line order and separators are all fixed here. The paths are plain strings and
// no table is opened, so a reason such as Busy needs no real locked file. An empty list gives an
// empty text, and two lines are joined by one newline with none at the end.
TEST(StartupReport, OneLinePerFailedFile) {
  const std::string tag = "/opt/m/data/taglist.edb";
  const std::string file = "/opt/m/data/filetag.edb";
  struct Case {
    const char* name;
    // For a table file, the second value picks the wording: true for a failed create, false for a
    // failed open. A detail that is not empty follows the reason in brackets. When a path comes
    // twice, its first problem gives the line, so the later "x" is not shown.
    std::vector<StartupProblem> problems;
    QString expected;
  };
  const Case cases[] = {
      {"nothing failed", {}, QString()},
      {"damaged file",
       {{tag, false, StoreError::NotATable, ""}},
       QStringLiteral(
           "无法打开数据表文件 /opt/m/data/taglist.edb：文件不是本程序的数据表，或已损坏")},
      {"create failure with the system's detail",
       {{file, true, StoreError::Io, "Permission denied"}},
       QStringLiteral(
           "无法创建数据表文件 /opt/m/data/filetag.edb：文件读写失败（Permission denied）")},
      {"a failed create and the open after it name the file once",
       {{tag, true, StoreError::Io, "Not a directory"}, {tag, false, StoreError::Io, "x"}},
       QStringLiteral(
           "无法创建数据表文件 /opt/m/data/taglist.edb：文件读写失败（Not a directory）")},
      {"both files",
       {{tag, false, StoreError::Busy, ""}, {file, true, StoreError::Io, ""}},
       QStringLiteral("无法打开数据表文件 /opt/m/data/taglist.edb：文件正被其他程序占用\n"
                      "无法创建数据表文件 /opt/m/data/filetag.edb：文件读写失败")},
      {"UTF-8 path",
       {{"/home/用户/data/taglist.edb", false, StoreError::NotATable, ""}},
       QStringLiteral(
           "无法打开数据表文件 /home/用户/data/taglist.edb：文件不是本程序的数据表，或已损坏")},
      {"a move entry left alone",
       {{"/opt/m/data/.pending-move-9-0", false, StoreError::None, "", StartupReason::UnsettledMove,
         files::UnsettledReason::ContentDiffers}},
       QStringLiteral("未处理的移动记录 /opt/m/data/.pending-move-9-0："
                      "原文件与目标位置的文件内容不同，未作任何改动")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(startupProblemsText(c.problems), c.expected);
  }
}

}  // namespace
}  // namespace mirovane
