/*
 * Sets up and inspects the tables that the command-line tool works on, and runs the tool against
 * them as a separate process. The constructor creates both tables empty, so a test can write
 * records, run the tool and read the result back in any order. Each helper opens its table anew
 * through openTable and keeps no store in the fixture, so the data folder on disk is the only
 * state shared with the tool. Setup failures throw std::runtime_error, while the outcome of a run
 * is handed back in CliRun for the test to judge.
 */
#include "tests/cli/cli_fixture.h"

#include <array>
#include <filesystem>
#include <stdexcept>

#include "fileid/fingerprint.h"
#include "library/schema.h"
#include "library/table_store.h"
#include "tests/support/gbk.h"

namespace mirovane::testing {
namespace {

std::unique_ptr<TableStore> openTable(const std::string& path) {
  auto store = makeSqliteTableStore();
  if (!store->openTable(path))
    throw std::runtime_error("cannot open " + path);
  return store;
}

}  // namespace

// m_dataDir is built from m_dir, so m_dir has to stay declared before it in the class.
CliFixture::CliFixture() : m_dataDir(m_dir.file("data")) {
  std::filesystem::create_directory(m_dataDir);
  auto store = makeSqliteTableStore();
  if (!store->createTable(m_dataDir + "/" + schema::kTagTableFile, schema::tagTableFields()) ||
      !store->createTable(m_dataDir + "/" + schema::kFileTagTableFile,
                          schema::fileTagTableFields()))
    throw std::runtime_error("cannot create tables");
}

CliRun CliFixture::run(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"--data", m_dataDir};
  all.insert(all.end(), args.begin(), args.end());
  return runRaw(all);
}

CliRun CliFixture::runRaw(const std::vector<std::string>& args) const {
  return runCli(m_dir.path(), args);
}

CliRun runCli(const std::string& scratchDir, const std::vector<std::string>& args) {
  return runProgram(scratchDir, MIROVANE_CLI, args);
}

// k numbers the records from 0, so {{-1, "c"}, {0, "d"}} is stored as (-1, 0, "c") and (0, 1,
// "d"), which puts "d" under "c". A parent is therefore given as a position in this same list.
void CliFixture::writeTags(const std::vector<std::pair<int, std::string>>& records) const {
  auto store = openTable(m_dataDir + "/" + schema::kTagTableFile);
  store->clearTable();
  int k = 0;
  for (const auto& [parent, textUtf8] : records) {
    const std::array<FieldValue, 3> values{FieldValue(parent), FieldValue(k++),
                                           FieldValue(gbk(textUtf8))};
    if (!store->addRecord(values))
      throw std::runtime_error("cannot add tag");
  }
}

CliRun CliFixture::bash(const std::string& script) const {
  // Both paths stand in single quotes, so they may hold spaces but no single quote. The script is
  // appended unquoted for bash to parse.
  return runProgram(m_dir.path(), "bash",
                    {"-c", "CLI='" MIROVANE_CLI "'; DATA='" + m_dataDir + "'; cd '" + m_dir.path() +
                               "'; " + script});
}

void CliFixture::writeRawFileTags(const std::vector<FileTagRow>& rows) const {
  auto store = openTable(m_dataDir + "/" + schema::kFileTagTableFile);
  store->beginBatch();
  store->clearTable();
  for (const auto& [hash, path, tags] : rows) {
    const std::array<FieldValue, 3> values{FieldValue(hash), FieldValue(path), FieldValue(tags)};
    if (!store->addRecord(values))
      throw std::runtime_error("cannot add file tag");
  }
  // Reached only when every record was added; a throw above leaves the batch uncommitted.
  store->commitBatch();
}

void CliFixture::writeFileTags(const std::vector<FileTagRow>& rows) const {
  auto store = openTable(m_dataDir + "/" + schema::kFileTagTableFile);
  store->beginBatch();
  store->clearTable();
  for (const auto& [hash, path, tags] : rows) {
    // Converted here because the table holds GBK; fileTags() converts back.
    const std::array<FieldValue, 3> values{FieldValue(gbk(hash)), FieldValue(gbk(path)),
                                           FieldValue(gbk(tags))};
    if (!store->addRecord(values))
      throw std::runtime_error("cannot add file tag");
  }
  store->commitBatch();
}

std::vector<FileTagRow> CliFixture::fileTags() const {
  auto store = openTable(m_dataDir + "/" + schema::kFileTagTableFile);
  std::vector<FileTagRow> rows;
  // Fields are read from the current record, so the loop starts at the first and skips once per
  // row, giving table order.
  store->goToFirstRecord();
  const std::int64_t count = store->recordCount();
  for (std::int64_t i = 0; i < count; ++i) {
    rows.emplace_back(utf8(store->readText(1)), utf8(store->readText(2)), utf8(store->readText(3)));
    store->skip();
  }
  return rows;
}

std::string CliFixture::makeFile(const std::string& relative, const std::string& content) const {
  const std::string path = m_dir.file(relative);
  // Parents that already exist are no error, so several files can share a folder.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  if (!writeFile(path, content))
    throw std::runtime_error("cannot write " + path);
  return path;
}

std::string fingerprintOf(const std::string& path) {
  return fileid::computeFingerprint(path);
}

// A final "\n" adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", "", "b",
// and an empty text gives nothing.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace mirovane::testing
