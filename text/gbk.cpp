#include "text/gbk.h"

#include <iconv.h>

#include <cerrno>

namespace mirovane::text {
namespace {

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

// A conversion descriptor per thread and direction: opening one costs far more than a short
// conversion, and per-thread descriptors are never shared between concurrent callers.
class Converter {
 public:
  Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Converter() {
    if (m_cd != kNoDescriptor)
      iconv_close(m_cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Any unconvertible or incomplete input fails the whole conversion.
  std::optional<std::string> run(std::string_view in);

 private:
  iconv_t m_cd;  // kNoDescriptor when the conversion is not available
};

std::optional<std::string> Converter::run(std::string_view in) {
  if (m_cd == kNoDescriptor)
    return std::nullopt;
  iconv_t cd = m_cd;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state after a failure

  std::string out;
  // Either direction at most doubles the byte count (GBK 2 bytes <-> UTF-8 up to 3 for the
  // same character, ASCII 1 <-> 1), plus room so the loop rarely needs to grow.
  out.resize(in.size() * 2 + 8);
  char* inPtr = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  std::size_t used = 0;
  bool ok = true;
  while (inLeft > 0) {
    char* outPtr = out.data() + used;
    std::size_t outLeft = out.size() - used;
    std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    used = out.size() - outLeft;
    if (rc == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      ok = false;  // EILSEQ or EINVAL: a byte sequence or character that cannot be converted
      break;
    }
    // A non-zero count means characters were replaced by an approximation: refuse those too.
    if (rc != 0) {
      ok = false;
      break;
    }
  }
  if (!ok)
    return std::nullopt;
  out.resize(used);
  return out;
}

}  // namespace

std::optional<std::string> utf8ToGbk(std::string_view utf8) {
  thread_local Converter converter("GBK", "UTF-8");
  return converter.run(utf8);
}

std::optional<std::string> gbkToUtf8(std::string_view gbk) {
  thread_local Converter converter("UTF-8", "GBK");
  return converter.run(gbk);
}

std::size_t findAtCharStart(std::string_view haystack, std::string_view needle) {
  if (haystack.empty())
    return std::string_view::npos;
  if (needle.empty())
    return 0;
  // Let the library's substring search find candidates and walk the character starts only up
  // to each one: the walk is linear over the whole call, and a candidate that begins on a
  // second byte resumes the search at the next character start.
  std::size_t start = 0;  // always a character start
  std::size_t candidate = haystack.find(needle);
  while (candidate != std::string_view::npos) {
    while (start < candidate)
      start += static_cast<unsigned char>(haystack[start]) >= 0x80 ? 2 : 1;
    if (start == candidate)
      return candidate;
    candidate = haystack.find(needle, start);
  }
  return std::string_view::npos;
}

std::string_view cutToWidth(std::string_view gbk, std::size_t width) {
  if (gbk.size() <= width)
    return gbk;
  std::size_t end = 0;
  while (end < width) {
    std::size_t len = isLeadByte(static_cast<unsigned char>(gbk[end])) ? 2 : 1;
    if (end + len > width)
      break;
    end += len;
  }
  return gbk.substr(0, end);
}

}  // namespace mirovane::text
