// Dialogs that ask nothing, for benchmarks that run the window: every notice is dropped, every
// confirmation answered OK, no folder picked, every shell request granted. Header only.
// User-interface thread only, as Dialogs.
#pragma once

#include <QString>

#include "ui/dialogs.h"

namespace mirovane::bench {

class SilentDialogs final : public Dialogs {
 public:
  void notice(const QString&) override {}
  bool confirm(const QString&) override { return true; }
  QString pickFolder(const QString&) override { return {}; }
  bool openInShell(const QString&) override { return true; }
};

}  // namespace mirovane::bench
