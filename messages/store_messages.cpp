/*
 * Turns error codes from the table stores, the start-up checks and the file operations into
 * Chinese phrases. storeFailureText and startupReasonText pick a fixed phrase by a switch, then
 * append what detailText returns in full-width brackets when it is not empty. A start-up problem
 * that is really a store failure is handed on to storeFailureText. The functions share no state
 * and build their text from the arguments and constant strings.
 */
#include "messages/store_messages.h"

#include <cerrno>

namespace mirovane {
namespace {

// Why a link leads nowhere, where the cause is a common one; null otherwise.
const char* linkErrorText(int error) {
  // A null from here makes startupReasonText fall back to the problem's own detail, so an errno
  // not listed, such as EIO, can still be explained by that detail.
  switch (error) {
    case ENOENT:
      return "链接的目标不存在，可能在未挂载的磁盘上";
    case ELOOP:
      return "链接绕成了循环";
    case EACCES:
      return "无权限到达链接的目标";
    default:
      return nullptr;
  }
}

}  // namespace

std::string detailText(LayoutProblem layout, const std::string& detail) {
  // A layout other than None replaces the detail, save ExtraObject, which keeps it after its own
  // words: the detail "idx" gives "含有多余的数据库对象 idx". There is no default case, so a compiler's
  // switch warning can point out a new enumerator without a text.
  switch (layout) {
    case LayoutProblem::None:
      return detail;
    case LayoutProblem::ForeignId:
      return "文件标识不符";
    case LayoutProblem::UnknownVersion:
      return "表格式版本未知";
    case LayoutProblem::FieldOrder:
      return "字段编号顺序不对";
    case LayoutProblem::InvalidFields:
      return "字段描述无效";
    case LayoutProblem::ExtraObject:
      return "含有多余的数据库对象 " + detail;
    case LayoutProblem::MissingTables:
      return "缺少数据表";
    case LayoutProblem::ColumnsDiffer:
      return "记录的列与字段描述不符";
    case LayoutProblem::FieldsDiffer:
      return "字段与本程序的表不符";
  }
  return detail;
}

std::string storeFailureText(const StoreFailure& failure, std::string_view subject) {
  // The phrases follow the subject directly, so each must read on from it: "标签库" with Busy and the
  // detail "database is locked" becomes "标签库文件正被其他程序占用（database is locked）".
  std::string text(subject);
  switch (failure.error) {
    case StoreError::NoCurrentTable:
      text += "未打开";
      break;
    case StoreError::Busy:
      text += "文件正被其他程序占用";
      break;
    case StoreError::Io:
      text += "文件读写失败";
      break;
    case StoreError::NotATable:
      text += "文件不是本程序的数据表，或已损坏";
      break;
    case StoreError::AlreadyOpen:
      text += "文件已经打开";
      break;
    case StoreError::NoRecord:
      text += "中没有要操作的记录";
      break;
    case StoreError::NoPermission:
      text += "无写入权限：服务器上的角色没有修改数据的权限";
      break;
    case StoreError::Disconnected:
      text += "无法连接到服务器，或与服务器的连接已中断";
      break;
    case StoreError::Conflict:
      text += "已被其他成员修改，本次修改未保存";
      break;
    case StoreError::InvalidArgument:
    case StoreError::None:
      text += "操作失败";
      break;
  }
  const std::string detail = detailText(failure.layout, failure.detail);
  if (!detail.empty())
    text += "（" + detail + "）";
  return text;
}

std::string startupReasonText(const StartupProblem& p) {
  std::string reason;
  switch (p.reason) {
    case StartupReason::NotRegularFile:
      reason = "不是普通文件（可能是管道、设备、套接字或文件夹），未打开";
      break;
    case StartupReason::BrokenLink:
      reason = "是无法到达目标的符号链接，已保留原样";
      // A known cause returns here and p.detail is dropped; otherwise the detail is appended at
      // the end as for the other reasons.
      if (const char* why = linkErrorText(p.linkError))
        return reason + "（" + why + "）";
      break;
    case StartupReason::NoPermission:
      reason = p.creating ? "无权限在 data 文件夹中创建文件" : "无权限读取该文件";
      break;
    case StartupReason::ReadOnly:
      reason = "文件只读，数据表只能查看，修改无法保存";
      break;
    case StartupReason::ReadOnlyFolder:
      reason = "data 文件夹只读，数据表只能查看，修改无法保存";
      break;
    case StartupReason::Foreign:
      reason = "文件不是本程序的数据表，未作任何改动";
      break;
    case StartupReason::Missing:
      reason = "文件不存在";
      break;
    case StartupReason::StoreFailure:
      // Returns directly because storeFailureText has already added the detail; going on to the
      // end would add it twice. The braces fill StoreFailure by position, so their order must
      // follow its members.
      return storeFailureText({p.error, p.detail, p.layout}, "");
    case StartupReason::UnsettledMove:
      switch (p.moveReason) {
        case files::UnsettledReason::UnsafePath:
          reason = "其中的路径不完整、含“..”或经过符号链接";
          break;
        case files::UnsettledReason::NotOurTemporary:
          reason = "其中的临时文件不是本程序所建";
          break;
        case files::UnsettledReason::ContentDiffers:
          reason = "原文件与目标位置的文件内容不同";
          break;
        case files::UnsettledReason::TableFile:
          reason = "其中的文件是本程序正在使用的数据表";
          break;
      }
      // The inner breaks leave only the inner switch, so this ending is shared by the move reasons
      // above.
      reason += "，未作任何改动";
      break;
  }
  const std::string detail = detailText(p.layout, p.detail);
  if (!detail.empty())
    reason += "（" + detail + "）";
  return reason;
}

const char* fileErrorText(files::FileError error) {
  // The texts are string literals: callers may keep the pointer and must not free it. A value
  // outside the enumerators falls through to the last return.
  switch (error) {
    case files::FileError::None:
      return "成功";
    case files::FileError::Missing:
      return "文件不存在";
    case files::FileError::NotRegularFile:
      return "不是普通文件";
    case files::FileError::TargetExists:
      return "目标位置已有同名文件";
    case files::FileError::LockedFile:
      return "是本程序正在使用的数据表文件";
    case files::FileError::ReadFailed:
      return "读取文件失败";
    case files::FileError::WriteFailed:
      return "写入目标文件失败";
    case files::FileError::VerifyFailed:
      return "复制后校验不一致";
    case files::FileError::SourceKept:
      return "无法删除原文件，已撤销复制";
    case files::FileError::RenameFailed:
      return "无法放到目标位置";
    case files::FileError::JournalFailed:
      return "无法记录待完成的移动";
  }
  return "未知错误";
}

}  // namespace mirovane
