#include "pgstore/server_text.h"

#include "text/gbk.h"

namespace mirovane::pgstore {

std::string readableText(std::string_view gbk) {
  if (std::optional<std::string> whole = text::gbkToUtf8(gbk))
    return *whole;
  // Character by character, so one bad byte costs only its own place.
  std::string out;
  std::size_t i = 0;
  while (i < gbk.size()) {
    const std::size_t width =
        text::isLeadByte(static_cast<unsigned char>(gbk[i])) && i + 1 < gbk.size() ? 2 : 1;
    if (std::optional<std::string> one = text::gbkToUtf8(gbk.substr(i, width)))
      out += *one;
    else
      out += "\xEF\xBF\xBD";
    i += width;
  }
  return out;
}

}  // namespace mirovane::pgstore
