/*
 * Tests PickDownloadDrive against a fake sysfs tree built in a sandbox and a generated mounts
 * file, with the view's file-system queries answered from maps. The fixture builds the tree for
 * each test; Pick writes the mounts, wires the callbacks and returns the chosen folder. Cases
 * cover which disks count, stacked devices, ties, the home folder, unwritable mounts, duplicate
 * devices and malformed lines; the last test runs the real picker.
 */
#include "platform/drives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace platform {
namespace {
namespace fs = std::filesystem;
using testsupport::Sandbox;
using testsupport::WriteBytes;

constexpr char kSata[] = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block";
constexpr char kUsb[] = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block";
constexpr char kNvme[] = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/block";

struct Mount {
  std::string source;
  std::string fileField;  // the mount point as the mounts file spells it
  // Reported for the mount point, and also for the home folder when this mount lies at or above
  // it.
  std::uint64_t free = 0;
  std::optional<DeviceNumber> device;  // st_dev of the mount point; nullopt: none
  bool writable = true;
};

// A fake sysfs tree with these block devices:
//   sda (SATA) with sda1..sda4 = 8:1..8:4; sdd (SATA) with sdd1 = 8:49;
//   sdb (USB) with sdb1 = 8:17; sdc (SATA, removable) with sdc1 = 8:33; nvme0n1 = 259:0;
//   dm-0 = 253:0 over sdb1; dm-1 = 253:1 over sda3; dm-2 = 253:2 over dm-1; loop0 = 7:0.
class DrivesTest : public ::testing::Test {
 protected:
  // sys_ is built from sandbox_, which is declared first and so already exists.
  DrivesTest() : sys_(sandbox_.root() / "sys") {
    AddDisk(kSata, "sda", false,
            {{"sda1", {8, 1}}, {"sda2", {8, 2}}, {"sda3", {8, 3}}, {"sda4", {8, 4}}});
    AddDisk(kSata, "sdd", false, {{"sdd1", {8, 49}}});
    AddDisk(kUsb, "sdb", false, {{"sdb1", {8, 17}}});
    AddDisk(kSata, "sdc", true, {{"sdc1", {8, 33}}});
    AddDisk(kNvme, "nvme0n1", false, {});
    // The NVMe disk has no partitions, so its device number is linked to the disk itself.
    Link({259, 0}, fs::path("devices") / kNvme / "nvme0n1");
    AddStacked("dm-0", {253, 0}, {fs::path(kUsb) / "sdb/sdb1"});
    AddStacked("dm-1", {253, 1}, {fs::path(kSata) / "sda/sda3"});
    AddStacked("dm-2", {253, 2}, {"virtual/block/dm-1"});
    AddStacked("loop0", {7, 0}, {});
  }

  fs::path Pick(const std::vector<Mount>& mounts, const fs::path& home = "/home/user",
                const std::string& extraLines = "") {
    std::string file = extraLines;
    std::map<fs::path, DeviceNumber> devices;
    std::map<fs::path, std::uint64_t> free;
    std::set<fs::path> unwritable;
    for (const auto& m : mounts) {
      // fileField is written with its escapes, while the maps are keyed by the unescaped path the
      // picker should produce.
      file += m.source + " " + m.fileField + " ext4 rw,relatime 0 0\n";
      const fs::path point = Unescape(m.fileField);
      if (m.device) devices[point] = *m.device;
      free[point] = m.free;
      // Every mount at or above home overwrites the home figure, so "/" 200 followed by "/home"
      // 300 leaves home at 300.
      if (point == "/" || IsAbove(point, home)) free[home] = m.free;
      if (!m.writable) unwritable.insert(point);
    }
    WriteBytes(sandbox_.root() / "mounts", file);
    DriveSystemView view;
    view.mountsFile = sandbox_.root() / "mounts";
    view.sysRoot = sys_;
    view.home = home;
    view.deviceOf = [devices](const fs::path& p) -> std::optional<DeviceNumber> {
      auto it = devices.find(p);
      if (it == devices.end()) return std::nullopt;
      return it->second;
    };
    view.blockDeviceOf = [](const fs::path& source) -> std::optional<DeviceNumber> {
      if (source == "/dev/sda4") return DeviceNumber{8, 4};  // btrfs case below
      return std::nullopt;
    };
    view.freeBytes = [free](const fs::path& p) -> std::optional<std::uint64_t> {
      auto it = free.find(p);
      if (it == free.end()) return std::nullopt;
      return it->second;
    };
    view.writableFolder = [unwritable](const fs::path& p) { return !unwritable.count(p); };
    return PickDownloadDrive(view);
  }

 private:
  // Turns three-digit octal escapes back into bytes, so "/mnt/my\040disk" becomes "/mnt/my disk";
  // the extra garbage lines never pass through it.
  static fs::path Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
      if (field[i] == '\\' && i + 3 < field.size() + 1) {
        out.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
        i += 3;
      } else {
        out.push_back(field[i]);
      }
    }
    return out;
  }
  // "/home" is above "/home/user" but not "/homex"; "/" fails, since 'h' follows its one byte, so
  // Pick tests "/" separately.
  static bool IsAbove(const fs::path& mountPoint, const fs::path& home) {
    const std::string m = mountPoint.string(), h = home.string();
    return h.compare(0, m.size(), m) == 0 && h.size() > m.size() && h[m.size()] == '/';
  }

  // The link goes up two levels from dev/block to sys_, so 8:1 resolves to devices/<bus>/sda/sda1.
  void Link(DeviceNumber n, const fs::path& target) {
    const fs::path link =
        sys_ / "dev/block" / (std::to_string(n.major) + ":" + std::to_string(n.minor));
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(fs::path("../..") / target, link);
  }
  void AddDisk(const char* bus, const std::string& name, bool removable,
               const std::vector<std::pair<std::string, DeviceNumber>>& partitions) {
    const fs::path disk = sys_ / "devices" / bus / name;
    WriteBytes(disk / "removable", removable ? "1\n" : "0\n");
    fs::create_directories(disk / "slaves");
    int index = 1;
    for (const auto& [part, number] : partitions) {
      WriteBytes(disk / part / "partition", std::to_string(index++) + "\n");
      Link(number, fs::path("devices") / bus / name / part);
    }
  }
  void AddStacked(const std::string& name, DeviceNumber n, const std::vector<fs::path>& slaves) {
    const fs::path dev = sys_ / "devices/virtual/block" / name;
    WriteBytes(dev / "removable", "0\n");
    fs::create_directories(dev / "slaves");
    for (const auto& slave : slaves) {
      // Slave links are named after the slave's last component, so dm-2's link to dm-1 is named
      // dm-1.
      fs::create_directory_symlink(sys_ / "devices" / slave, dev / "slaves" / slave.filename());
    }
    Link(n, fs::path("devices/virtual/block") / name);
  }

  Sandbox sandbox_;
  fs::path sys_;
};

TEST_F(DrivesTest, OnlyFixedNonUsbDisksCount) {
  EXPECT_EQ(Pick({{"/dev/sdb1", "/media/usb", 500, DeviceNumber{8, 17}}}), fs::path())
      << "a machine whose only disk is on USB";
  // The USB partition, the removable card and the loop device with no disk below all drop out
  // despite more free space; the NVMe disk's 300 beats sda1's 100.
  EXPECT_EQ(Pick({{"/dev/sda1", "/data", 100, DeviceNumber{8, 1}},
                  {"/dev/sdb1", "/media/usb", 500, DeviceNumber{8, 17}},
                  {"/dev/sdc1", "/media/card", 900, DeviceNumber{8, 33}},
                  {"/dev/nvme0n1", "/fast", 300, DeviceNumber{259, 0}},
                  {"/dev/loop0", "/snap/x", 950, DeviceNumber{7, 0}}}),
            fs::path("/fast/"));
}

TEST_F(DrivesTest, StackedDevicesAreJudgedByTheDisksBelow) {
  // dm-0 lies on the USB partition and is dropped despite 900 free; dm-2 reaches SATA through dm-1
  // and wins.
  EXPECT_EQ(Pick({{"/dev/sda1", "/data", 100, DeviceNumber{8, 1}},
                  {"/dev/mapper/usbcrypt", "/secure", 900, DeviceNumber{253, 0}}}),
            fs::path("/data/"))
      << "device-mapper over a USB partition";
  EXPECT_EQ(Pick({{"/dev/sda1", "/data", 100, DeviceNumber{8, 1}},
                  {"/dev/mapper/vg-home", "/vault", 900, DeviceNumber{253, 2}}}),
            fs::path("/vault/"))
      << "LVM over encryption over a SATA partition";
}

TEST_F(DrivesTest, MostFreeBytesWinsAndTheFirstWinsATie) {
  EXPECT_EQ(Pick({{"/dev/sda1", "/a", 100, DeviceNumber{8, 1}},
                  {"/dev/sdd1", "/b", 100, DeviceNumber{8, 49}}}),
            fs::path("/a/"));
  EXPECT_EQ(Pick({{"/dev/sdd1", "/b", 100, DeviceNumber{8, 49}},
                  {"/dev/sda1", "/a", 100, DeviceNumber{8, 1}}}),
            fs::path("/b/"));
  EXPECT_EQ(Pick({{"/dev/sda1", "/a", 100, DeviceNumber{8, 1}},
                  {"/dev/sdd1", "/b", 101, DeviceNumber{8, 49}}}),
            fs::path("/b/"));
}

TEST_F(DrivesTest, TheHomeMountContributesTheHomeFolder) {
  // The home folder is offered in place of the "/home" mount point, so the answer is /home/user/
  // rather than /home/.
  EXPECT_EQ(Pick({{"/dev/sda1", "/", 200, DeviceNumber{8, 1}},
                  {"/dev/sda2", "/home", 300, DeviceNumber{8, 2}}}),
            fs::path("/home/user/"));
  EXPECT_EQ(Pick({{"/dev/sda1", "/", 300, DeviceNumber{8, 1}}}), fs::path("/home/user/"))
      << "home on the root file system";
  EXPECT_EQ(Pick({{"/dev/sda2", "/home", 300, DeviceNumber{8, 2}},
                  {"/dev/sdd1", "/data", 400, DeviceNumber{8, 49}}}),
            fs::path("/data/"));
  // btrfs: the mount point's own device is anonymous; the source device node names the disk.
  EXPECT_EQ(Pick({{"/dev/sda4", "/home", 300, DeviceNumber{0, 45}}}), fs::path("/home/user/"));
}

TEST_F(DrivesTest, MountsTheUserCannotWriteAreSkipped) {
  EXPECT_EQ(Pick({{"/dev/sdd1", "/big", 900, DeviceNumber{8, 49}, false},
                  {"/dev/sda1", "/data", 100, DeviceNumber{8, 1}}}),
            fs::path("/data/"));
  // The tmpfs line mounts /home on memory-backed storage with no disk, and the root is unwritable,
  // leaving nothing to pick.
  EXPECT_EQ(Pick({{"/dev/sda1", "/", 900, DeviceNumber{8, 1}, false}}, "/home/user",
                 "tmpfs /home tmpfs rw 0 0\n"),
            fs::path())
      << "home on a memory file system, and / not writable";
}

TEST_F(DrivesTest, EachDeviceCountsOnce) {
  // A bind mount of the same partition does not compete with its first mount.
  EXPECT_EQ(Pick({{"/dev/sda1", "/data", 100, DeviceNumber{8, 1}},
                  {"/dev/sdd1", "/other", 150, DeviceNumber{8, 49}},
                  {"/dev/sda1", "/bound", 200, DeviceNumber{8, 1}}}),
            fs::path("/other/"));
}

TEST_F(DrivesTest, MalformedMountLinesAreIgnored) {
  const std::string garbage =
      "\n"
      "garbage\n"
      "/dev/sda1\n"
      "/dev/sdd1 relative/point ext4 rw 0 0\n"
      "/dev/sdd1 /bad\\09escape ext4 rw 0 0\n"
      "/dev/sdd1 /nul\\000 ext4 rw 0 0\n"
      "/dev/sdd1 /trailing\\ ext4 rw 0 0\n"
      "\xff\xfe\x01\x02 \x80\x81\n"
      "tmpfs /tmp tmpfs rw 0 0\n"
      "overlay / overlay rw 0 0\n";
  EXPECT_EQ(
      Pick({{"/dev/sda1", "/mnt/my\\040disk", 100, DeviceNumber{8, 1}}}, "/home/user", garbage),
      fs::path("/mnt/my disk/"));
  // With only garbage left, no line yields a disk.
  EXPECT_EQ(Pick({}, "/home/user", garbage), fs::path());
}

TEST(DrivesRealTest, ResultIsEmptyOrAWritableFolder) {
  const fs::path root = PickDownloadDrive();
  if (root.empty()) return;
  const std::string text = root.string();
  EXPECT_EQ(text.back(), '/');
  EXPECT_TRUE(fs::is_directory(root)) << text;
  EXPECT_EQ(::access(root.c_str(), W_OK), 0) << text;
}

}  // namespace
}  // namespace platform
