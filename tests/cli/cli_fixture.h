// Runs the built mirovane-cli as a process on a temporary data folder, and reads and writes
// that folder's tables directly for setting up and checking. Not thread-safe; one per test.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace mirovane::testing {

using CliRun = ProgramRun;

// Runs mirovane-cli with exactly these arguments, stdin from /dev/null; its output passes
// through files in scratchDir.
CliRun runCli(const std::string& scratchDir, const std::vector<std::string>& args);

// (hash, 路径, 标签) of one file-tag record, texts UTF-8.
using FileTagRow = std::tuple<std::string, std::string, std::string>;

class CliFixture {
 public:
  CliFixture();

  const TempDir& dir() const { return m_dir; }
  const std::string& dataDir() const { return m_dataDir; }

  // Runs mirovane-cli --data <dataDir> args..., stdin from /dev/null.
  CliRun run(const std::vector<std::string>& args) const;
  // Runs mirovane-cli with exactly these arguments.
  CliRun runRaw(const std::vector<std::string>& args) const;
  // Runs a bash script (no stdin) in dir(), with $CLI the tool and $DATA the data folder.
  CliRun bash(const std::string& script) const;

  // Replaces the tag table with records (父ID, 标签内容 as UTF-8) in this order, 本ID = position.
  void writeTags(const std::vector<std::pair<int, std::string>>& records) const;
  // Replaces the file-tag table with these records.
  void writeFileTags(const std::vector<FileTagRow>& rows) const;
  // The same with every text stored byte for byte as given (for texts that are not GBK).
  void writeRawFileTags(const std::vector<FileTagRow>& rows) const;
  std::vector<FileTagRow> fileTags() const;

  // Writes a file under dir() (parents created) and returns its absolute path.
  std::string makeFile(const std::string& relative, const std::string& content) const;

 private:
  TempDir m_dir;
  std::string m_dataDir;
};

// The fingerprint the program stores for a file.
std::string fingerprintOf(const std::string& path);

// Lines of a text, without their "\n".
std::vector<std::string> lines(const std::string& text);

}  // namespace mirovane::testing
