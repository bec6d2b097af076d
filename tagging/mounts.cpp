/*
 * Filters the kernel's mount table down to the places worth offering to a user. Each line is split
 * into fields, dropped if its type or its location marks it as internal, and added once in table
 * order. The parsing takes its text and home as arguments, so it can be run on any sample; only
 * the last function reads the live system.
 */
#include "tagging/mounts.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace mirovane::tagging {
namespace {

// Kernel and runtime file systems that hold no user files.
constexpr std::array<std::string_view, 27> kPseudoTypes = {
    "proc",     "sysfs",      "devtmpfs",  "devpts",  "tmpfs",       "ramfs",          "cgroup",
    "cgroup2",  "securityfs", "pstore",    "bpf",     "debugfs",     "tracefs",        "configfs",
    "fusectl",  "mqueue",     "hugetlbfs", "autofs",  "binfmt_misc", "rpc_pipefs",     "nsfs",
    "efivarfs", "selinuxfs",  "squashfs",  "overlay", "fuse.portal", "fuse.gvfsd-fuse"};

// System trees whose mounts are not volumes, unless they are where removable media appear.
bool underSystemTree(std::string_view mp) {
  // The byte after the root must be "/", so "/boot/efi" is under "/boot" but "/development" is not
  // under "/dev".
  auto under = [&](std::string_view root) {
    return mp == root ||
           (mp.size() > root.size() && mp.substr(0, root.size()) == root && mp[root.size()] == '/');
  };
  // Must come before the "/run" test below, which would otherwise drop these mounts.
  if (under("/run/media"))
    return false;
  return under("/proc") || under("/sys") || under("/dev") || under("/run") || under("/boot") ||
         under("/snap");
}

// Mount points are written with spaces, tabs, newlines and backslashes as \ooo.
std::string unescape(std::string_view s) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash without three octal digits after it is copied unchanged.
    if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
      // For "\040" this is 0*64 + 4*8 + 0 = 32, a space.
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> workingMountPoints(std::string_view mountsText, const std::string& home) {
  std::vector<std::string> out{"/"};
  if (!home.empty() && home != "/")
    out.push_back(home);
  std::istringstream lines{std::string(mountsText)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, mountPoint, type;
    if (!(fields >> device >> mountPoint >> type))
      continue;
    if (std::find(kPseudoTypes.begin(), kPseudoTypes.end(), type) != kPseudoTypes.end())
      continue;
    // Decoded only after the line was split: a decoded space would otherwise cut the mount point
    // in two.
    std::string mp = unescape(mountPoint);
    if (mp.empty() || mp[0] != '/' || underSystemTree(mp))
      continue;
    // Also drops the table's own entries for "/" and home, which are in the list already.
    if (std::find(out.begin(), out.end(), mp) == out.end())
      out.push_back(std::move(mp));
  }
  return out;
}

std::vector<std::string> currentWorkingMountPoints() {
  // If the table cannot be opened the text stays empty, and the result is just "/" and home.
  std::ifstream in("/proc/self/mounts");
  std::stringstream text;
  text << in.rdbuf();
  const char* home = std::getenv("HOME");
  return workingMountPoints(text.str(), home ? home : "");
}

}  // namespace mirovane::tagging
