// The default download drive: among the mounted fixed disks (not removable, not on a USB bus)
// that the user can write, the one with the most free bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace platform {

struct DeviceNumber {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  bool operator==(const DeviceNumber&) const = default;
};

// What PickDownloadDrive looks at, so tests can hand it a fake mounts file and a fake sysfs tree.
struct DriveSystemView {
  std::filesystem::path mountsFile;  // lines as in /proc/self/mounts
  std::filesystem::path sysRoot;     // where sysfs is mounted (dev/block/MAJ:MIN links)
  std::filesystem::path home;        // the user's home folder
  // The device a path lives on (st_dev).
  std::function<std::optional<DeviceNumber>(const std::filesystem::path&)> deviceOf;
  // The device a block device node stands for (st_rdev), for a mount's source such as /dev/sda1;
  // used when the mount point's own device is not a block device (btrfs subvolumes).
  std::function<std::optional<DeviceNumber>(const std::filesystem::path&)> blockDeviceOf;
  // Free bytes of the file system holding a path (f_bfree * f_frsize).
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> freeBytes;
  // True when the path is a folder this user may create files in.
  std::function<bool(const std::filesystem::path&)> writableFolder;
};

// The running system: /proc/self/mounts, /sys, HomeFolder(), stat, statvfs and access.
DriveSystemView RealDriveSystem();

// Every mount whose source is a fixed, non-removable, non-USB block device (device-mapper and md
// devices are judged by the devices below them) is a candidate, each device once, in the order
// of the mounts file. The candidate root is the mount point, except for the mount that holds the
// home folder, whose root is the home folder itself. Candidates whose root the user cannot write
// are dropped; of the rest, the one with the most free bytes wins, the first one on a tie. The
// result is that root with a trailing '/', or an empty path when none qualifies.
std::filesystem::path PickDownloadDrive(const DriveSystemView& view);
std::filesystem::path PickDownloadDrive();

}  // namespace platform
