#include "library/store_failure.h"

namespace mirovane {

StoreFailure lastFailure(const TableStore& store) {
  return {store.lastError(), store.lastErrorDetail()};
}

std::string storeFailureText(const StoreFailure& failure, std::string_view subject) {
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
  if (!failure.detail.empty())
    text += "（" + failure.detail + "）";
  return text;
}

}  // namespace mirovane
