// Runs a program as a child of this small process and writes the child's own peak resident
// memory (kilobytes) to the descriptor given, then exits with the child's status. A child made
// straight from a benchmark is counted with the benchmark's own peak memory (the memory it
// shared until its exec), so benchmarks measure memory through this step.
// Usage: bench_child_peak FD PROGRAM [ARG...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3)
    return 125;
  const int fd = std::atoi(argv[1]);
  const pid_t child = ::fork();
  if (child < 0)
    return 126;
  if (child == 0) {
    ::close(fd);
    ::execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child)
    return 126;
  char line[32];
  const int n = std::snprintf(line, sizeof line, "%ld\n", usage.ru_maxrss);
  if (n > 0 && ::write(fd, line, static_cast<std::size_t>(n)) != n)
    return 126;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
