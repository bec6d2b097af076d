// Output helpers of the command-line tool: JSON strings and a buffered writer for stdout.
// Not thread-safe.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace mirovane::cli {

// A JSON string literal (with quotes) for text that should be UTF-8. Each byte that is not
// part of valid UTF-8 is written as the escape \udcXX (XX its value: the lone low surrogate
// U+DC00 + byte, as Python's "surrogateescape" reads it), so the literal is always valid JSON
// and the bytes can be had back exactly.
std::string jsonString(std::string_view utf8);

// The length of the valid UTF-8 sequence at the start of text; 0 when it does not start with one.
std::size_t utf8SequenceLength(std::string_view text);
bool isValidUtf8(std::string_view text);

// A name for a line of output. Piped, it is as it is (-0 and --json are the exact forms). On a
// terminal a name holding control characters or bytes that are not UTF-8 is shown as the
// shell would take it back: $'...' with \n, \t, \e, \xNN escapes, as ls does.
std::string shownName(std::string_view name, bool terminal);

// Whether stdout is a terminal (asked once).
bool stdoutIsTerminal();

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
