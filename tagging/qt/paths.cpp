/*
 * Joins path text without consulting the file system.
 */
#include "tagging/qt/paths.h"

namespace mirovane::tagging {

QString joinPath(const QString& folder, const QString& name) {
  if (folder.endsWith(QLatin1Char('/')))
    return folder + name;
  // An empty folder yields "/" + name.
  return folder + QLatin1Char('/') + name;
}

}  // namespace mirovane::tagging
