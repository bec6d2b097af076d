// Runs GoogleTest cases inside a QApplication. Listing the cases needs no display, so the
// application is only created when tests actually run.
#include <cstring>

#include <gtest/gtest.h>
#include <QApplication>

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
      listing = true;
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (listing)
    return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
