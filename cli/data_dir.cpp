#include "cli/data_dir.h"

#include <sys/stat.h>

#include "library/schema.h"
#include "library/startup.h"
#include "library/table_file.h"

namespace mirovane::cli {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

template <std::size_t N>
bool openOne(TableStore& store, const std::string& path,
             const std::array<FieldDescription, N>& fields, std::string* error) {
  if (!exists(path) && !store.createTable(path, fields)) {
    *error = storeFailure(store, "无法创建表文件 " + path);
    return false;
  }
  table_file::Failure failure;
  const auto found = table_file::readFields(path, &failure);
  if (!found) {
    *error = "无法读取表文件 " + path;
    if (!failure.detail.empty())
      *error += "（" + failure.detail + "）";
    return false;
  }
  if (!table_file::sameFields(*found, fields)) {
    *error = "表文件 " + path + " 的字段与本程序的表不符";
    return false;
  }
  if (!store.openTable(path)) {
    *error = storeFailure(store, "无法打开表文件 " + path);
    return false;
  }
  return true;
}

}  // namespace

std::string defaultDataDir() {
  return programDirectory() + "/" + schema::kDataDir;
}

std::string tagTableFile(const std::string& dataDir) {
  return dataDir + "/" + schema::kTagTableFile;
}

std::string fileTagTableFile(const std::string& dataDir) {
  return dataDir + "/" + schema::kFileTagTableFile;
}

std::string storeFailure(const TableStore& store, const std::string& what) {
  std::string message = what;
  switch (store.lastError()) {
    case StoreError::Busy:
      message += "：表文件正被其他程序占用";
      break;
    case StoreError::NotATable:
      message += "：不是本程序的表文件";
      break;
    case StoreError::Io:
      message += "：读写出错";
      break;
    default:
      break;
  }
  const std::string detail = store.lastErrorDetail();
  if (!detail.empty())
    message += "（" + detail + "）";
  return message;
}

bool openDataDir(TableStore& store, const std::string& dataDir, std::string* error) {
  if (!isDirectory(dataDir)) {
    *error = "数据目录 " + dataDir + " 不存在";
    return false;
  }
  return openOne(store, tagTableFile(dataDir), schema::tagTableFields(), error) &&
         openOne(store, fileTagTableFile(dataDir), schema::fileTagTableFields(), error);
}

}  // namespace mirovane::cli
