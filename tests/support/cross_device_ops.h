// A file layer whose every rename fails as it does between two file systems (EXDEV), so that
// moves take the copy-verify-remove path. Thread-safe: no state.
#pragma once

#include <cerrno>
#include <string>

#include "tagging/file_ops.h"

namespace mirovane::testing {

class CrossDeviceOps : public tagging::FileOps {
 protected:
  int renameNoReplace(const std::string&, const std::string&) override { return EXDEV; }
};

}  // namespace mirovane::testing
