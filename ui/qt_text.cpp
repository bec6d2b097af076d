#include "ui/qt_text.h"

#include <QStringEncoder>

#include "text/gbk.h"

namespace mirovane {

namespace {

QString fromUtf8(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

QString gbkToQString(std::string_view gbk) {
  if (auto utf8 = text::gbkToUtf8(gbk))
    return fromUtf8(*utf8);
  // Damaged bytes: convert character by character so only the bad ones are lost. A bad pair
  // whose second byte is ASCII keeps that byte, so a broken lead byte never swallows a letter.
  QString out;
  out.reserve(static_cast<qsizetype>(gbk.size()));
  std::size_t i = 0;
  while (i < gbk.size()) {
    const auto b = static_cast<unsigned char>(gbk[i]);
    if (b < 0x80) {
      out.append(QChar(b));
      ++i;
      continue;
    }
    std::size_t len = text::isLeadByte(b) && i + 1 < gbk.size() ? 2 : 1;
    if (auto utf8 = text::gbkToUtf8(gbk.substr(i, len))) {
      out.append(fromUtf8(*utf8));
    } else {
      out.append(QChar::ReplacementCharacter);
      if (len == 2 && static_cast<unsigned char>(gbk[i + 1]) < 0x80)
        len = 1;
    }
    i += len;
  }
  return out;
}

std::optional<std::string> qStringToGbk(const QString& s) {
  // The encoder flags lone surrogates instead of quietly writing a replacement.
  QStringEncoder encoder(QStringConverter::Utf8);
  const QByteArray utf8 = encoder.encode(s);
  if (encoder.hasError())
    return std::nullopt;
  return text::utf8ToGbk(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace mirovane
