#include "library/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "library/schema.h"
#include "library/table_file.h"

namespace mirovane {
namespace {

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void setTagFields(FieldDescriptionList& fields) {
  fields = schema::tagTableFields();
}

void setFileTagFields(FieldDescriptionList& fields) {
  fields = schema::fileTagTableFields();
}

// Opens the table at path, recording why it could not be. A table whose fields are not those
// the program works with is refused as foreign rather than opened.
void openChecked(TableStore& store, const std::string& path, const FieldDescriptionList& expected,
                 std::vector<StartupProblem>& problems) {
  table_file::Failure failure;
  if (std::optional<std::vector<FieldDescription>> found = table_file::readFields(path, &failure)) {
    if (!table_file::sameFields(*found, expected)) {
      problems.push_back({path, false, StoreError::NotATable, "unexpected fields"});
      return;
    }
  }
  if (!store.openTable(path)) {
    problems.push_back({path, false, store.lastError(), store.lastErrorDetail()});
  }
}

void create(TableStore& store, const std::string& path, const FieldDescriptionList& fields,
            std::vector<StartupProblem>& problems) {
  if (!store.createTable(path, fields)) {
    problems.push_back({path, true, store.lastError(), store.lastErrorDetail()});
  }
}

}  // namespace

FieldDescriptionList emptyFieldDescriptionList() {
  return {FieldDescription{}, FieldDescription{}, FieldDescription{}};
}

std::string tagTablePath(const std::string& programDir) {
  return programDir + "/" + schema::kDataDir + "/" + schema::kTagTableFile;
}

std::string fileTagTablePath(const std::string& programDir) {
  return programDir + "/" + schema::kDataDir + "/" + schema::kFileTagTableFile;
}

std::vector<StartupProblem> startupOpen(TableStore& store, FieldDescriptionList& fields,
                                        const std::string& programDir) {
  std::vector<StartupProblem> problems;
  const std::string tagPath = tagTablePath(programDir);
  const std::string fileTagPath = fileTagTablePath(programDir);

  if (!fileExists(tagPath)) {
    setTagFields(fields);
    // Fails harmlessly when the directory is already there.
    ::mkdir((programDir + "/data").c_str(), 0777);
    create(store, tagPath, fields, problems);
  }
  FieldDescriptionList expected = emptyFieldDescriptionList();
  setTagFields(expected);
  openChecked(store, tagPath, expected, problems);

  if (!fileExists(fileTagPath)) {
    setFileTagFields(fields);
    create(store, fileTagPath, fields, problems);
  }
  setFileTagFields(expected);
  openChecked(store, fileTagPath, expected, problems);
  return problems;
}

std::string programDirectory() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
    return ".";
  buffer.resize(static_cast<std::size_t>(n));
  const std::size_t slash = buffer.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return buffer.substr(0, slash);  // "" for a program in "/": data then lies at "/data"
}

}  // namespace mirovane
