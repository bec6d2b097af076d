// The verdicts of a benchmark: every goal is printed with its figure, its limit and MET or
// NOT MET, and the benchmark's exit status tells whether all were met. Header only.
// Not thread-safe: one thread records a benchmark's goals.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace mirovane::bench {

class Goals {
 public:
  // A figure that must stay at or below limit.
  bool atMost(const std::string& what, double value, const char* unit, double limit) {
    return record(what, value, unit, "<=", limit, value <= limit);
  }
  // A figure that must reach at least limit.
  bool atLeast(const std::string& what, double value, const char* unit, double limit) {
    return record(what, value, unit, ">=", limit, value >= limit);
  }
  // A check that is not a figure (a result the benchmark must get right to count).
  bool holds(const std::string& what, bool ok) {
    std::printf("GOAL %-52s %31s  %s\n", what.c_str(), "", ok ? "MET" : "NOT MET");
    if (!ok)
      m_missed.push_back(what);
    return ok;
  }

  // Prints the misses; 0 when every goal was met, 1 otherwise.
  int finish() const {
    if (m_missed.empty()) {
      std::printf("all goals met\n");
      return 0;
    }
    for (const std::string& what : m_missed)
      std::printf("MISSED: %s\n", what.c_str());
    return 1;
  }

 private:
  bool record(const std::string& what, double value, const char* unit, const char* relation,
              double limit, bool ok) {
    std::printf("GOAL %-52s %12.3f %-3s (%s %g)  %s\n", what.c_str(), value, unit, relation, limit,
                ok ? "MET" : "NOT MET");
    std::fflush(stdout);
    if (!ok)
      m_missed.push_back(what);
    return ok;
  }

  std::vector<std::string> m_missed;
};

}  // namespace mirovane::bench
