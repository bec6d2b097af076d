// Conversions at the Qt edge: GBK bytes from the tables to QString for display, QString typed
// by the user back to GBK, and GBK paths to the file system's UTF-8. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QString>

namespace mirovane {

// GBK -> QString. Bytes that are not valid GBK show as U+FFFD.
QString gbkToQString(std::string_view gbk);
// QString -> GBK; nullopt when a character has no GBK form.
std::optional<std::string> qStringToGbk(const QString& s);

}  // namespace mirovane
