// Runs a program as a child process without a shell and collects what it printed.
// Not thread-safe: the output passes through fixed file names in the scratch folder.
#pragma once

#include <string>
#include <vector>

namespace mirovane::testing {

struct ProgramRun {
  int status = -1;  // exit status; -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs program (found on PATH when it holds no "/") with exactly these arguments, stdin from
// /dev/null; stdout and stderr go through files in scratchDir. Throws when it cannot start.
ProgramRun runProgram(const std::string& scratchDir, const std::string& program,
                      const std::vector<std::string>& args);

}  // namespace mirovane::testing
