// Benchmarks that build windows run them offscreen with a home of their own under the work
// folder, never the real one. Header only; call before the application object exists.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace mirovane::bench {

// Points QT_QPA_PLATFORM at offscreen and HOME and the XDG folders at work/home.
inline void usePrivateHome(const std::string& work) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string home = work + "/home";
  std::filesystem::create_directories(home);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
    setenv(name, home.c_str(), 1);
}

}  // namespace mirovane::bench
