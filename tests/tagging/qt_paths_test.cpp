// The QString form of joining a folder and a name.
#include <gtest/gtest.h>
#include <QString>

#include "tagging/qt/paths.h"
#include "tests/support/qt_print.h"

namespace mirovane::tagging {
namespace {

TEST(QtPaths, JoinNeverDoublesTheSeparator) {
  EXPECT_EQ(joinPath(QStringLiteral("/"), QStringLiteral("a")), QStringLiteral("/a"));
  EXPECT_EQ(joinPath(QStringLiteral("/d"), QStringLiteral("a")), QStringLiteral("/d/a"));
  EXPECT_EQ(joinPath(QStringLiteral("/d/"), QStringLiteral("a")), QStringLiteral("/d/a"));
}

}  // namespace
}  // namespace mirovane::tagging
