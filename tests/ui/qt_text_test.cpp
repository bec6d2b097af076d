// The GBK <-> QString edge: what the tables hold must come back byte for byte, and what cannot
// be held must be refused rather than mangled.
#include <string>

#include <gtest/gtest.h>
#include <QString>

#include "ui/qt_text.h"

namespace mirovane {
namespace {

struct RoundTrip {
  const char* name;
  std::string gbk;
  QString text;
};

TEST(QtText, ConvertsBothWays) {
  const RoundTrip cases[] = {
      {"empty", "", QString()},
      {"ascii", "abc+def+", QStringLiteral("abc+def+")},
      {"chinese", "\xC9\xE3\xD3\xB0+", QStringLiteral("摄影+")},
      {"euro sign", "\x80", QStringLiteral("€")},
      {"mixed path", "/home/\xCE\xC4\xBC\xFE/a b.txt", QStringLiteral("/home/文件/a b.txt")},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gbkToQString(c.gbk), c.text);
    const std::optional<std::string> back = qStringToGbk(c.text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.gbk);
  }
}

TEST(QtText, DamagedBytesShowAsReplacementAndKeepTheRest) {
  struct Case {
    const char* name;
    std::string gbk;
    QString text;
  };
  const QString bad(QChar::ReplacementCharacter);
  const Case cases[] = {
      {"lone lead byte at the end", "ab\xC9", QStringLiteral("ab") + bad},
      {"0xFF is never a character",
       "a\xFF"
       "b",
       QStringLiteral("a") + bad + QStringLiteral("b")},
      // 0x31 cannot follow a lead byte, so the pair is broken and the digit is its own.
      {"lead byte before a digit keeps the digit",
       "\xC9"
       "1\xC9\xE3",
       bad + QStringLiteral("1摄")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gbkToQString(c.gbk), c.text);
  }
}

TEST(QtText, RefusesWhatGbkCannotHold) {
  struct Case {
    const char* name;
    QString text;
  };
  const Case cases[] = {
      {"emoji", QStringLiteral("tag😀")},
      {"hangul", QStringLiteral("한국")},
      {"lone surrogate", QString(QChar(0xD800)) + QStringLiteral("a")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(qStringToGbk(c.text).has_value());
  }
}

}  // namespace
}  // namespace mirovane
