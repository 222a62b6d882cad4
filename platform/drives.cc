#include "platform/drives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kMaxMountsBytes = 16 * 1024 * 1024;
// Stacked devices (LVM on LUKS on a partition, ...) are a few levels deep; a deeper chain is a
// loop in a broken tree.
constexpr int kMaxStackDepth = 16;
// sysfs reports a page as the size of every attribute file, whatever it holds.
constexpr std::uint64_t kMaxSysfsAttributeBytes = 4096;

struct MountEntry {
  std::string source;
  fs::path mountPoint;
};

// Undoes the octal escapes of the mounts file (\040 for a blank, \011, \012, \134). A lone
// backslash or an escaped NUL makes the field unusable.
std::optional<std::string> UnescapeMountField(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out.push_back(field[i]);
      continue;
    }
    int value = 0;
    for (size_t k = 1; k <= 3; ++k) {
      if (i + k >= field.size()) return std::nullopt;
      char d = field[i + k];
      if (d < '0' || d > '7') return std::nullopt;
      value = value * 8 + (d - '0');
    }
    if (value == 0 || value > 0xFF) return std::nullopt;
    out.push_back(static_cast<char>(value));
    i += 3;
  }
  return out;
}

std::vector<MountEntry> ReadMounts(const fs::path& mountsFile) {
  std::vector<MountEntry> mounts;
  auto text = ReadFileBounded(mountsFile, kMaxMountsBytes);
  if (!text) return mounts;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while (pos < line.size()) {
      while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
      size_t start = pos;
      while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
      if (pos > start) fields.push_back(line.substr(start, pos - start));
    }
    if (fields.size() < 3) continue;  // source, mount point and type at least
    auto source = UnescapeMountField(fields[0]);
    auto mountPoint = UnescapeMountField(fields[1]);
    if (!source || !mountPoint || mountPoint->empty() || mountPoint->front() != '/') continue;
    mounts.push_back({*source, fs::path(*mountPoint).lexically_normal()});
  }
  return mounts;
}

// True when `prefix` is `path` or one of its ancestors, comparing whole components.
bool IsPathPrefix(const fs::path& prefix, const fs::path& path) {
  auto p = path.begin();
  for (const auto& part : prefix) {
    if (part.empty()) continue;  // the trailing "" of "/mnt/"
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

class SysfsJudge {
 public:
  explicit SysfsJudge(const fs::path& sysRoot) {
    std::error_code ec;
    root_ = fs::canonical(sysRoot, ec);
    if (ec) root_.clear();
  }

  // The sysfs folder of a block device (a disk or a partition), or nullopt when the number is
  // not a block device.
  std::optional<fs::path> Resolve(DeviceNumber device) const {
    if (root_.empty()) return std::nullopt;
    fs::path link = root_ / "dev" / "block" /
                    (std::to_string(device.major) + ":" + std::to_string(device.minor));
    std::error_code ec;
    fs::path resolved = fs::canonical(link, ec);
    if (ec || !fs::is_directory(resolved, ec)) return std::nullopt;
    return resolved;
  }

  // A fixed disk: not removable and not attached through USB. A stacked device (device-mapper,
  // md) is fixed when every device below it is.
  bool IsFixed(const fs::path& device, int depth = 0) const {
    if (depth > kMaxStackDepth) return false;
    std::error_code ec;
    const fs::path disk = fs::exists(device / "partition", ec) ? device.parent_path() : device;
    std::vector<fs::path> slaves;
    for (auto it = fs::directory_iterator(disk / "slaves", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code linkEc;
      fs::path target = fs::canonical(it->path(), linkEc);
      if (linkEc) return false;  // a dangling slave link: cannot vouch for it
      slaves.push_back(target);
    }
    if (!slaves.empty()) {
      for (const auto& slave : slaves) {
        if (!IsFixed(slave, depth + 1)) return false;
      }
      return true;
    }
    const fs::path relative = disk.lexically_relative(root_);
    if (relative.empty() || *relative.begin() == "..") return false;  // outside sysfs
    bool first = true;
    bool devicesDir = false;
    for (const auto& part : relative) {
      const std::string name = part.string();
      // Loop, RAM and zram disks have no hardware under them.
      if (devicesDir && name == "virtual") return false;
      devicesDir = first && name == "devices";
      first = false;
      if (IsUsbBusComponent(name)) return false;
    }
    auto removable = ReadFileBounded(disk / "removable", kMaxSysfsAttributeBytes);
    if (!removable) return false;
    return Trim(*removable, "", "\n ") == "0";
  }

 private:
  // A USB host controller's root hub appears in the device path as "usb<N>".
  static bool IsUsbBusComponent(std::string_view name) {
    if (name.size() <= 3 || name.substr(0, 3) != "usb") return false;
    for (char c : name.substr(3)) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  }

  fs::path root_;
};

std::optional<DeviceNumber> StatDevice(const fs::path& path, bool node) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (node && !S_ISBLK(st.st_mode)) return std::nullopt;
  dev_t dev = node ? st.st_rdev : st.st_dev;
  return DeviceNumber{static_cast<std::uint32_t>(major(dev)),
                      static_cast<std::uint32_t>(minor(dev))};
}

fs::path WithTrailingSlash(const fs::path& path) {
  std::string text = path.string();
  if (text.empty() || text.back() != '/') text.push_back('/');
  return fs::path(text);
}

}  // namespace

DriveSystemView RealDriveSystem() {
  DriveSystemView view;
  view.mountsFile = "/proc/self/mounts";
  view.sysRoot = "/sys";
  std::error_code ec;
  view.home = fs::weakly_canonical(HomeFolder(), ec);
  if (ec) view.home = HomeFolder();
  view.deviceOf = [](const fs::path& path) { return StatDevice(path, false); };
  view.blockDeviceOf = [](const fs::path& path) { return StatDevice(path, true); };
  view.freeBytes = [](const fs::path& path) -> std::optional<std::uint64_t> {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bfree) * static_cast<std::uint64_t>(st.f_frsize);
  };
  view.writableFolder = [](const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  };
  return view;
}

fs::path PickDownloadDrive(const DriveSystemView& view) {
  const std::vector<MountEntry> mounts = ReadMounts(view.mountsFile);
  const fs::path home = view.home.lexically_normal();

  // The mount that holds the home folder: the deepest mount point above it, the last such entry
  // when several are stacked on the same point.
  const MountEntry* homeMount = nullptr;
  size_t homeDepth = 0;
  for (const auto& mount : mounts) {
    if (home.empty() || !IsPathPrefix(mount.mountPoint, home)) continue;
    size_t depth =
        static_cast<size_t>(std::distance(mount.mountPoint.begin(), mount.mountPoint.end()));
    if (homeMount == nullptr || depth >= homeDepth) {
      homeMount = &mount;
      homeDepth = depth;
    }
  }

  const SysfsJudge sysfs(view.sysRoot);
  auto deviceFolder = [&](const MountEntry& mount) -> std::optional<fs::path> {
    // Only mounts of a device node can be disks; this also keeps network and pseudo file
    // systems (whose mount points may hang a stat) out of the walk.
    if (mount.source.empty() || mount.source.front() != '/') return std::nullopt;
    if (auto dev = view.deviceOf(mount.mountPoint)) {
      if (auto folder = sysfs.Resolve(*dev)) return folder;
    }
    if (auto dev = view.blockDeviceOf(fs::path(mount.source))) return sysfs.Resolve(*dev);
    return std::nullopt;
  };

  std::optional<fs::path> homeDevice;
  if (homeMount != nullptr) homeDevice = deviceFolder(*homeMount);

  std::set<fs::path> seen;
  fs::path best;
  std::uint64_t bestFree = 0;
  bool found = false;
  for (const auto& mount : mounts) {
    auto device = deviceFolder(mount);
    if (!device || seen.count(*device)) continue;
    const fs::path root = (homeDevice && *device == *homeDevice) ? home : mount.mountPoint;
    if (!sysfs.IsFixed(*device) || !view.writableFolder(root)) continue;
    auto free = view.freeBytes(root);
    if (!free) continue;
    seen.insert(*device);
    if (!found || *free > bestFree) {
      best = root;
      bestFree = *free;
      found = true;
    }
  }
  return found ? WithTrailingSlash(best) : fs::path();
}

fs::path PickDownloadDrive() {
  return PickDownloadDrive(RealDriveSystem());
}

}  // namespace platform
