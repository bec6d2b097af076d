// A fresh directory per test, removed with everything in it when the object goes away.
// Not thread-safe; one per test.
#pragma once

#include <string>

namespace mirovane::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Absolute path without a trailing "/".
  const std::string& path() const { return m_path; }
  // path() + "/" + name.
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Writes bytes to a file, replacing it. Returns false on any failure.
bool writeFile(const std::string& path, const std::string& bytes);
// Reads a whole file; empty on failure.
std::string readFile(const std::string& path);

}  // namespace mirovane::testing
