// A real table store in a fresh program directory, with both tables opened as at start-up,
// plus helpers to fill the tables and to take their contents for comparison. One per test.
#pragma once

#include <csignal>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "library/startup.h"
#include "library/table_store.h"
#include "tests/support/temp_dir.h"
#include "text/gbk.h"

namespace mirovane::testing {

// UTF-8 test text as the GBK bytes the tables hold.
inline std::string gbk(std::string_view utf8) {
  auto bytes = text::utf8ToGbk(utf8);
  EXPECT_TRUE(bytes.has_value()) << utf8;
  return bytes.value_or(std::string());
}

using Records = std::vector<std::vector<FieldValue>>;

struct StoreFixture {
  TempDir dir;
  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  FieldDescriptionList fields = emptyFieldDescriptionList();

  StoreFixture() {
    auto problems = startupOpen(*store, fields, dir.path());
    EXPECT_TRUE(problems.empty());
  }

  std::string programDir() const { return dir.path(); }
  std::string dataFile(const std::string& name) const { return dir.path() + "/data/" + name; }

  // Texts are UTF-8 here and stored as GBK.
  void addTag(int parent, int id, std::string_view text) {
    ASSERT_TRUE(store->selectTable(kTagTableName));
    std::vector<FieldValue> values{parent, id, gbk(text)};
    ASSERT_TRUE(store->addRecord(values));
  }
  void addFileTag(std::string_view hash, std::string_view path, std::string_view tags) {
    ASSERT_TRUE(store->selectTable(kFileTagTableName));
    std::vector<FieldValue> values{gbk(hash), gbk(path), gbk(tags)};
    ASSERT_TRUE(store->addRecord(values));
  }

  // Every record of a table in table order.
  Records records(const char* table) {
    Records out;
    EXPECT_TRUE(store->selectTable(table));
    store->goToFirstRecord();
    const auto count = store->recordCount();
    for (std::int64_t r = 0; r < count; ++r) {
      std::vector<FieldValue> record;
      for (int f = 1; f <= store->fieldCount(); ++f)
        record.push_back(store->readField(f));
      out.push_back(std::move(record));
      store->skip();
    }
    return out;
  }
};

// While alive, this process cannot grow a file beyond `bytes`: writes fail with EFBIG as they
// would on a full disk, even for root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    m_active = getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
    rlimit small = m_saved;
    small.rlim_cur = bytes;
    m_active = m_active && setrlimit(RLIMIT_FSIZE, &small) == 0;
    EXPECT_TRUE(m_active);
  }
  ~FileSizeLimit() {
    if (m_active)
      setrlimit(RLIMIT_FSIZE, &m_saved);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit m_saved{};
  bool m_active = false;
};

}  // namespace mirovane::testing
