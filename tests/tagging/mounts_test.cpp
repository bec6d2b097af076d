/*
 * Feeds mount-table text, laid out as in /proc/mounts, to workingMountPoints and compares the
 * whole returned list, so order and repeats count as well as membership.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tagging/mounts.h"

namespace mirovane::tagging {
namespace {

TEST(WorkingMountPoints, KeepsVolumesAndLeavesOutPseudoFileSystems) {
  const char* mounts =
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "proc /proc proc rw 0 0\n"
      "sysfs /sys sysfs rw 0 0\n"
      "udev /dev devtmpfs rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "tmpfs /run/user/1000 tmpfs rw 0 0\n"
      "/dev/sda2 /home ext4 rw 0 0\n"
      "/dev/sdb1 /media/u/STICK vfat rw 0 0\n"
      "/dev/sdc1 /run/media/u/CARD exfat rw 0 0\n"
      "/dev/sdd1 /mnt/my\\040disk ext4 rw 0 0\n"
      "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
      "/dev/loop3 /snap/core/1 squashfs ro 0 0\n"
      "/dev/sda2 /home ext4 rw 0 0\n"
      "garbage\n";
  // Root and home lead, the rest keep table order. /home appears twice in the text but once here,
  // and \040 is the octal escape for a space.
  const std::vector<std::string> expected = {
      "/", "/home/u", "/home", "/media/u/STICK", "/run/media/u/CARD", "/mnt/my disk"};
  EXPECT_EQ(workingMountPoints(mounts, "/home/u"), expected);
}

TEST(WorkingMountPoints, RootComesFirstEvenWithoutAHome) {
  EXPECT_EQ(workingMountPoints("", ""), std::vector<std::string>{"/"});
  // Home equal to root adds no second entry.
  EXPECT_EQ(workingMountPoints("/dev/sda1 / ext4 rw 0 0\n", "/"), std::vector<std::string>{"/"});
}

}  // namespace
}  // namespace mirovane::tagging
