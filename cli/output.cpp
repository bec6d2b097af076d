/*
 * Turns arbitrary bytes into text fit for JSON or a terminal, and buffers what is written.
 * jsonString and shownName both step through their input with utf8SequenceLength, which tells them
 * whether a whole character can be copied or a single byte must be escaped. Out remembers a failed
 * write, but its destructor cannot report one, so whoever needs the result must call flush first.
 */
#include "cli/output.h"

#include <unistd.h>

namespace mirovane::cli {
namespace {

const char* const kHex = "0123456789abcdef";

}  // namespace

std::size_t utf8SequenceLength(std::string_view text) {
  if (text.empty())
    return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80)
    return 1;
  std::size_t length = 0;
  unsigned min = 0;
  unsigned code = 0;
  // C0 and C1 could only begin overlong forms, and bytes above F4 only codes past U+10FFFF, so
  // none of them is accepted as a first byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    code = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    code = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    code = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length)
    return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80)
      return 0;
    code = (code << 6) | (b & 0x3F);
  }
  // Refuses what the first byte alone does not rule out: E0 80 80 decodes to 0, below the
  // three-byte minimum of 0x800, and ED A0 80 to the surrogate D800.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

bool isValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = utf8SequenceLength(text);
    if (n == 0)
      return false;
    text.remove_prefix(n);
  }
  return true;
}

std::string jsonString(std::string_view utf8) {
  std::string out = "\"";
  while (!utf8.empty()) {
    const std::size_t n = utf8SequenceLength(utf8);
    const auto b = static_cast<unsigned char>(utf8[0]);
    if (n == 0) {
      out += "\\udc";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      utf8.remove_prefix(1);
      continue;
    }
    if (n > 1) {
      out.append(utf8.substr(0, n));
    } else if (b == '"') {
      out += "\\\"";
    } else if (b == '\\') {
      out += "\\\\";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += static_cast<char>(b);
    }
    utf8.remove_prefix(n);
  }
  out += '"';
  return out;
}

std::string shownName(std::string_view name, bool terminal) {
  if (!terminal)
    return std::string(name);
  bool plain = isValidUtf8(name);
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F)
      plain = false;
  }
  if (plain)
    return std::string(name);
  std::string out = "$'";
  while (!name.empty()) {
    const std::size_t n = utf8SequenceLength(name);
    const auto b = static_cast<unsigned char>(name[0]);
    if (n > 1) {
      out.append(name.substr(0, n));
      name.remove_prefix(n);
      continue;
    }
    name.remove_prefix(1);
    if (b == '\n') {
      out += "\\n";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == 0x1B) {
      out += "\\e";
    } else if (b == '\'' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (n == 0 || b < 0x20 || b == 0x7F) {
      // Two digits are always written, so a hex digit that follows in the name is not read as part
      // of the escape.
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += static_cast<char>(b);
    }
  }
  out += '\'';
  return out;
}

bool stdoutIsTerminal() {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal;
}

bool Out::flush() {
  if (!m_buffer.empty()) {
    if (std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file) != m_buffer.size())
      m_ok = false;
    // Cleared even after a failed write, so the same text is not sent twice; m_ok then stays false
    // for good.
    m_buffer.clear();
  }
  if (std::fflush(m_file) != 0)
    m_ok = false;
  return m_ok;
}

}  // namespace mirovane::cli
