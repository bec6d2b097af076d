// The real main window, wired to its features as the program ships it, over a real store in a
// temporary program directory, with scripted dialogs. The window (and with it the features)
// goes first when the fixture is torn down.
#pragma once

#include <stdlib.h>

#include <memory>

#include <gtest/gtest.h>
#include <QApplication>

#include "app/features.h"
#include "app/main_window.h"
#include "tests/app/app_fixture.h"
#include "tests/support/fake_dialogs.h"

namespace mirovane::testing {

class WindowTest : public ::testing::Test {
 protected:
  // The window and its features; the file pane opens in the program directory.
  void makeWindow() {
    // The result hint's thumbnails go to a cache in the test's folder, never the user's.
    ::setenv("XDG_CACHE_HOME", dir.file("cache").c_str(), 1);
    window = std::make_unique<MainWindow>(*store, dialogs, dir.path());
    features = new Features(*window, QString::fromStdString(dir.path()));
  }
  // Shows the window (running start-up) and lets queued work such as the notice run.
  void showWindow() {
    if (!window)
      makeWindow();
    window->show();
    QApplication::processEvents();
  }

  TempDir dir;
  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  FakeDialogs dialogs;
  std::unique_ptr<MainWindow> window;
  Features* features = nullptr;  // owned by the window
};

inline QString summaryText(int tags, int files) {
  return QStringLiteral(
             "数据库信息摘要： 当前数据库中共有标签%1个  |  共记录了%2个文件的标签信息。")
      .arg(tags)
      .arg(files);
}

}  // namespace mirovane::testing
