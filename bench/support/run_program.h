// Running a benchmark's peer or our own tool as a child process: its exit status, its wall time
// and its own peak resident memory (from wait4). Header only. Thread-safe: each call spawns
// and waits for its own child.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace mirovane::bench {

struct ProgramRun {
  int status = -1;  // -1 when it could not be started or did not exit normally
  double seconds = 0;
  double peakMegabytes = 0;  // the child's largest resident set
};

// Runs args (looked up on PATH) with stdin from inFile, stdout into outFile (truncated) and
// stderr discarded.
inline ProgramRun runProgram(const std::vector<std::string>& args,
                             const std::string& outFile = "/dev/null",
                             const std::string& inFile = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inFile.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  ProgramRun result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    struct rusage usage {};
    if (wait4(pid, &wstatus, 0, &usage) == pid) {
      result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
      result.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    }
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

}  // namespace mirovane::bench
