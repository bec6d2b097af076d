/*
 * Starts a child whose standard streams are redirected by spawn file actions, waits for it to end,
 * then reads both output files back. Files rather than pipes mean that a child printing a lot
 * cannot block while the parent is still waiting.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace mirovane::testing {

ProgramRun runProgram(const std::string& scratchDir, const std::string& program,
                      const std::vector<std::string>& args) {
  const std::string outFile = scratchDir + "/.cli-out";
  const std::string errFile = scratchDir + "/.cli-err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_TRUNC drops the output of an earlier run in the same scratch folder.
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<std::string> argvStore = {program};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of argvStore, so the pointers are taken once that vector has
  // stopped growing.
  for (std::string& a : argvStore)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself; nonzero means there is no child to wait for.
  if (spawned != 0)
    throw std::runtime_error("cannot start " + program);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ProgramRun result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.out = readFile(outFile);
  result.err = readFile(errFile);
  return result;
}

}  // namespace mirovane::testing
