// The words for the lower layers' outcomes: every kind has Chinese words of its own, and an
// engine's or system's English text only ever follows them in "（）".
#include "messages/store_messages.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace mirovane {
namespace {

// Chinese first; the folder's own name "data" is ours too.
bool startsChinese(const std::string& text) {
  // UTF-8 writes every character outside ASCII with a first byte of 0x80 or more. The cast matters
  // where char is signed: there such a byte is negative and the comparison would fail. Empty text
  // fails both tests, so a kind without words is caught too.
  return (!text.empty() && static_cast<unsigned char>(text[0]) >= 0x80) ||
         text.starts_with("data 文件夹");
}

TEST(Messages, EveryStoreFailureStartsWithOurWordsAndKeepsTheDetailInParentheses) {
  for (const StoreError error : {StoreError::None, StoreError::NoCurrentTable, StoreError::NoRecord,
                                 StoreError::InvalidArgument, StoreError::AlreadyOpen,
                                 StoreError::NotATable, StoreError::Io, StoreError::Busy}) {
    // The kind's number is the only thing that tells the rounds of this loop apart when a check
    // fails.
    SCOPED_TRACE(static_cast<int>(error));
    EXPECT_TRUE(startsChinese(storeFailureText({error, ""}, "")));
    // The same kind is tried without and with a detail, since the words must stand alone and must
    // also come before the engine's text.
    const std::string text = storeFailureText({error, "disk I/O error"}, "");
    EXPECT_TRUE(startsChinese(text)) << text;
    EXPECT_TRUE(text.ends_with("（disk I/O error）")) << text;
  }
  // A given name opens the sentence in place of the general subject.
  EXPECT_EQ(storeFailureText({StoreError::Busy, ""}, "标签库"), "标签库文件正被其他程序占用");
}

TEST(Messages, OurOwnChecksOfATableFileAreWordedNotPassedOn) {
  // One row holds a layout problem, the raw detail that comes with it and the words expected for
  // the pair.
  struct Case {
    LayoutProblem layout;
    const char* detail;
    const char* words;
  };
  // Three outcomes are covered. ForeignId drops its English detail, ExtraObject keeps the object's
  // name after our words, and None, where no check of ours failed, passes the engine's text on
  // unchanged.
  const Case cases[] = {
      {LayoutProblem::ForeignId, "application id is not ours", "文件标识不符"},
      {LayoutProblem::UnknownVersion, "unknown layout version", "表格式版本未知"},
      {LayoutProblem::FieldOrder, "", "字段编号顺序不对"},
      {LayoutProblem::InvalidFields, "", "字段描述无效"},
      {LayoutProblem::ExtraObject, "trigger_x", "含有多余的数据库对象 trigger_x"},
      {LayoutProblem::MissingTables, "no such table: fields", "缺少数据表"},
      {LayoutProblem::ColumnsDiffer, "", "记录的列与字段描述不符"},
      {LayoutProblem::FieldsDiffer, "", "字段与本程序的表不符"},
      {LayoutProblem::None, "file is not a database", "file is not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(detailText(c.layout, c.detail), c.words);
    // The same words must reappear inside the full sentence: "no such table: fields" becomes
    // 缺少数据表, and that stands between the parentheses.
    EXPECT_EQ(storeFailureText({StoreError::NotATable, c.detail, c.layout}, ""),
              std::string("文件不是本程序的数据表，或已损坏（") + c.words + "）");
  }
}

TEST(Messages, EveryStartupReasonAndMoveEntryIsNamedInChinese) {
  for (const StartupReason reason :
       {StartupReason::StoreFailure, StartupReason::NotRegularFile, StartupReason::BrokenLink,
        StartupReason::NoPermission, StartupReason::ReadOnly, StartupReason::ReadOnlyFolder,
        StartupReason::Foreign, StartupReason::Missing, StartupReason::UnsettledMove}) {
    SCOPED_TRACE(static_cast<int>(reason));
    // Error and detail are the same for all reasons, so the wording has to come from the reason
    // itself.
    const StartupProblem p{"/d/taglist.edb", false, StoreError::Io, "Permission denied", reason};
    const std::string text = startupReasonText(p);
    EXPECT_TRUE(startsChinese(text)) << text;
    // A reason may leave the system's text out, but if it shows it, it must be in the closing
    // parentheses.
    EXPECT_EQ(text.find("Permission denied") == std::string::npos ||
                  text.ends_with("（Permission denied）"),
              true)
        << text;
  }
  for (const files::UnsettledReason why :
       {files::UnsettledReason::UnsafePath, files::UnsettledReason::NotOurTemporary,
        files::UnsettledReason::ContentDiffers, files::UnsettledReason::TableFile}) {
    // With no error and an empty detail, moveReason is all that can tell these four cases apart.
    StartupProblem p{"/d/.pending-move-1-0", false, StoreError::None, "",
                     StartupReason::UnsettledMove};
    p.moveReason = why;
    const std::string text = startupReasonText(p);
    EXPECT_TRUE(startsChinese(text)) << text;
    EXPECT_TRUE(text.ends_with("未作任何改动")) << text;
  }
}

TEST(Messages, ALinkThatLeadsNowhereSaysWhyWhereTheCauseIsCommon) {
  StartupProblem p{"/d/taglist.edb", false, StoreError::Io, "No such file or directory",
                   StartupReason::BrokenLink};
  // ENOENT has words of its own, which replace the English detail set above.
  p.linkError = ENOENT;
  EXPECT_EQ(startupReasonText(p),
            "是无法到达目标的符号链接，已保留原样（链接的目标不存在，可能在未挂载的磁盘上）");
  // This cause has no words of its own, so the detail is shown instead. Code and detail are
  // changed together to stay a matching pair.
  p.linkError = ENAMETOOLONG;
  p.detail = "File name too long";
  EXPECT_EQ(startupReasonText(p), "是无法到达目标的符号链接，已保留原样（File name too long）");
}

TEST(Messages, EveryFileErrorHasChineseWords) {
  // None is in the list as well: even the value for no error must give words, not an empty string.
  for (const files::FileError error :
       {files::FileError::None, files::FileError::Missing, files::FileError::NotRegularFile,
        files::FileError::TargetExists, files::FileError::LockedFile, files::FileError::ReadFailed,
        files::FileError::WriteFailed, files::FileError::VerifyFailed, files::FileError::SourceKept,
        files::FileError::RenameFailed, files::FileError::JournalFailed}) {
    EXPECT_TRUE(startsChinese(fileErrorText(error))) << static_cast<int>(error);
  }
}

}  // namespace
}  // namespace mirovane
