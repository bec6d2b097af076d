// The places the drive box offers: "/" first, then the user's home, then the mounted volumes
// a user works in (pseudo and system-internal file systems left out). Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirovane::tagging {

// Mount points in the text of /proc/self/mounts (octal escapes such as "\040" decoded), in
// order, after "/" and home (when home is not empty), without duplicates.
std::vector<std::string> workingMountPoints(std::string_view mountsText, const std::string& home);

// The same from this process's mount table and $HOME.
std::vector<std::string> currentWorkingMountPoints();

}  // namespace mirovane::tagging
