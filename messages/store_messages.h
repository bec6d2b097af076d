// The Chinese words for what the lower layers report (library/, files/): table store failures,
// the start-up problems of the tables, and the outcomes of copies and moves. Used by the window
// and the command-line tool alike; every text is UTF-8 and starts with our own words, the
// engine's or the system's text following in "（）" as detail. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "files/file_ops.h"
#include "library/startup.h"
#include "library/store_failure.h"

namespace mirovane {

// The reason by kind, naming subject (UTF-8, e.g. "标签库"; empty gives the reason alone, e.g.
// "文件正被其他程序占用"), with the detail after it in "（）" when there is one.
std::string storeFailureText(const StoreFailure& failure, std::string_view subject);

// The reason of a start-up problem as the start-up notice gives it.
std::string startupReasonText(const StartupProblem& problem);

// The detail of a failure: what our own check found, in Chinese, else the engine's or system's
// detail as it is.
std::string detailText(LayoutProblem layout, const std::string& detail);

// A short reason for a copy or move that failed.
const char* fileErrorText(files::FileError error);

}  // namespace mirovane
