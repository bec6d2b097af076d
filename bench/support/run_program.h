// Running a benchmark's peer or our own tool as a child process: its exit status, its wall time
// and, when asked, its own peak resident memory. Header only. Thread-safe: each call spawns and
// waits for its own child.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace mirovane::bench {

struct ProgramRun {
  int status = -1;  // -1 when it could not be started or did not exit normally
  double seconds = 0;
  double peakMegabytes = 0;  // the child's largest resident set, when measured
};

// Runs args (looked up on PATH) with stdin from inFile, stdout into outFile (truncated) and
// stderr discarded. measurePeak: the peak memory is measured, through bench_child_peak beside
// the running benchmark (a child spawned straight from here would be counted with the
// benchmark's own peak); its fork and exec add about a millisecond to the time.
inline ProgramRun runProgram(const std::vector<std::string>& args,
                             const std::string& outFile = "/dev/null",
                             const std::string& inFile = "/dev/null", bool measurePeak = false) {
  constexpr int kPeakFd = 3;
  int peakPipe[2] = {-1, -1};
  std::vector<std::string> copy;
  if (measurePeak) {
    if (::pipe2(peakPipe, O_CLOEXEC) != 0)
      return {};
    std::error_code ec;
    copy.push_back(
        (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "bench_child_peak")
            .string());
    copy.push_back(std::to_string(kPeakFd));
  }
  copy.insert(copy.end(), args.begin(), args.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inFile.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (measurePeak) {
    posix_spawn_file_actions_adddup2(&actions, peakPipe[1], kPeakFd);
  }
  std::vector<char*> argv;
  for (std::string& a : copy)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  ProgramRun result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) == pid)
      result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (measurePeak) {
    ::close(peakPipe[1]);
    char text[32] = {};
    const ssize_t n = ::read(peakPipe[0], text, sizeof text - 1);
    ::close(peakPipe[0]);
    if (n <= 0)
      result.status = -1;  // no figure: the run does not count
    else
      result.peakMegabytes = static_cast<double>(std::atol(text)) / 1024.0;
  }
  return result;
}

}  // namespace mirovane::bench
