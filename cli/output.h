// Output helpers of the command-line tool: JSON strings and a buffered writer for stdout.
// Not thread-safe.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace mirovane::cli {

// A JSON string literal (with quotes) for UTF-8 text.
std::string jsonString(std::string_view utf8);

// Collects output and writes it in large pieces; remembers whether any write failed.
class Out {
 public:
  explicit Out(std::FILE* file) : m_file(file) {}
  ~Out() { flush(); }
  Out& operator<<(std::string_view text) {
    m_buffer.append(text);
    if (m_buffer.size() >= (1u << 16))
      flush();
    return *this;
  }
  Out& operator<<(char c) {
    m_buffer.push_back(c);
    return *this;
  }
  Out& operator<<(long long n) { return *this << std::string_view(std::to_string(n)); }
  // False when anything could not be written.
  bool flush();

 private:
  std::FILE* m_file;
  std::string m_buffer;
  bool m_ok = true;
};

}  // namespace mirovane::cli
