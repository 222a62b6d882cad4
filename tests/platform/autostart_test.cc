/*
 * Tests the autostart functions, which keep each named run value as a desktop entry file in the
 * autostart folder under the config home, and the emulated Run key of the current user, which is
 * routed onto those same files. Each test opens a Sandbox, whose config home the expected paths
 * are built from. The cases cover the exact file written, escaping of the command, mapping of any
 * value name to a file name, leaving alone entries without the matching marker, and the registry
 * view.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "tests/support/sandbox.h"

namespace platform {
namespace {
namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::Sandbox;
using testsupport::WriteBytes;

constexpr char16_t kCommand[] = u"\"/opt/x y/Tunehaul\" -minimize";

TEST(AutostartTest, TheTunehaulValueIsADesktopEntry) {
  Sandbox sandbox;
  const fs::path entry = sandbox.configHome() / "autostart/tunehaul.desktop";
  EXPECT_EQ(AutostartEntryPath(kTunehaulRunValue), entry);
  EXPECT_EQ(ReadAutostartCommand(kTunehaulRunValue), std::nullopt);
  ASSERT_TRUE(WriteAutostartCommand(kTunehaulRunValue, kCommand));
  EXPECT_EQ(ReadBytes(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Songwarden\n"
            "Exec=\"/opt/x y/Tunehaul\" -minimize\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n"
            "X-Tunehaul-Run-Value=Tunehaul 1.0\n");
  // Value names compare without regard to case: an upper-case read and a lower-case delete reach
  // the same entry, and a second delete finds nothing and returns false.
  EXPECT_EQ(ReadAutostartCommand(u"TUNEHAUL 1.0"), kCommand);
  EXPECT_EQ(AutostartValueNames(), std::vector<WString>{kTunehaulRunValue});
  EXPECT_TRUE(DeleteAutostart(u"tunehaul 1.0"));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(DeleteAutostart(kTunehaulRunValue));
}

TEST(AutostartTest, CommandsReadBackExactlyAsWritten) {
  Sandbox sandbox;
  struct Case {
    std::u16string command;
    const char* execLine;  // nullptr: only the round trip is checked
  };
  // Exec values are escaped: each '%' is doubled, so "%%u" becomes "%%%%u"; each backslash is
  // doubled; blanks at either end become \s; newline, tab and CR become \n, \t and \r. The emoji
  // case checks only that a character beyond the basic plane survives the round trip.
  const Case cases[] = {
      {u"\"/opt/100% 歌曲/Tunehaul\" -minimize", "Exec=\"/opt/100%% 歌曲/Tunehaul\" -minimize\n"},
      {u"  blanks at both ends  ", "Exec=\\s\\sblanks at both ends\\s\\s\n"},
      {u"C:\\path \\s %%u", "Exec=C:\\\\path \\\\s %%%%u\n"},
      {u"line\nbreak\ttab\rreturn", "Exec=line\\nbreak\\ttab\\rreturn\n"},
      {u"", "Exec=\n"},
      {u"emoji 😀", nullptr},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteAutostartCommand(kTunehaulRunValue, c.command)) << WideToUtf8(c.command);
    EXPECT_EQ(ReadAutostartCommand(kTunehaulRunValue), c.command) << WideToUtf8(c.command);
    if (c.execLine != nullptr) {
      EXPECT_NE(ReadBytes(AutostartEntryPath(kTunehaulRunValue)).find(c.execLine),
                std::string::npos)
          << c.execLine;
    }
  }
  // Text a desktop entry cannot carry is refused and the entry left as it was.
  EXPECT_FALSE(WriteAutostartCommand(kTunehaulRunValue, u"bell\x07"));
  // A lone high surrogate is refused like the control character; the read-back then still gives
  // the emoji command from the last loop case.
  EXPECT_FALSE(
      WriteAutostartCommand(kTunehaulRunValue, std::u16string(u"half ") + char16_t(0xD83D)));
  EXPECT_EQ(ReadAutostartCommand(kTunehaulRunValue), u"emoji 😀");
}

TEST(AutostartTest, OtherValuesGetTheirOwnEntries) {
  Sandbox sandbox;
  const fs::path mine = AutostartEntryPath(kTunehaulRunValue);
  // Case variants, punctuation, a dot-dot prefix, non-ASCII text and the empty name must each map
  // to a distinct lower-case file name directly inside the autostart folder.
  const std::u16string names[] = {u"Tunehaul", u"My App!", u"my app?", u"../歌曲",
                                  u"",         u"a b",     u"a-b"};
  std::vector<fs::path> paths;
  for (const auto& name : names) {
    const fs::path path = AutostartEntryPath(name);
    const std::string file = path.filename().string();
    EXPECT_EQ(path.parent_path(), sandbox.configHome() / "autostart");
    EXPECT_NE(path, mine) << file;
    EXPECT_EQ(path.extension(), ".desktop") << file;
    EXPECT_EQ(file.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789._-"), std::string::npos)
        << file;
    EXPECT_NE(file.front(), '.') << file;
    for (const auto& other : paths) EXPECT_NE(path, other) << file;
    paths.push_back(path);
    ASSERT_TRUE(WriteAutostartCommand(name, u"cmd " + name));
  }
  EXPECT_EQ(AutostartEntryPath(u"MY APP!"), AutostartEntryPath(u"my app!"));
  for (const auto& name : names) EXPECT_EQ(ReadAutostartCommand(name), u"cmd " + name);
  EXPECT_EQ(AutostartValueNames().size(), std::size(names));
  // The program name without the version suffix is a value of its own, so the marker value stays
  // absent.
  EXPECT_EQ(ReadAutostartCommand(kTunehaulRunValue), std::nullopt);
}

TEST(AutostartTest, ForeignAndBrokenEntriesAreNotOurs) {
  Sandbox sandbox;
  const fs::path entry = AutostartEntryPath(kTunehaulRunValue);
  const std::string foreign = "[Desktop Entry]\nType=Application\nExec=/usr/bin/tunehaul\n";
  // Each variant lacks something: a marker, the right marker value, a visible entry, the [Desktop
  // Entry] group, or readable text; the last is built with an explicit length because it holds a
  // NUL byte.
  const std::string variants[] = {
      foreign,
      foreign + "X-Tunehaul-Run-Value=Something Else\n",
      foreign + "X-Tunehaul-Run-Value=Tunehaul 1.0\nHidden=true\n",
      "[Other Group]\nExec=x\nX-Tunehaul-Run-Value=Tunehaul 1.0\n",
      std::string("\xff\xfe\x00[Desktop Entry\n\x01\x02", 20),
  };
  for (const auto& content : variants) {
    WriteBytes(entry, content);
    EXPECT_EQ(ReadAutostartCommand(kTunehaulRunValue), std::nullopt) << content;
    EXPECT_FALSE(DeleteAutostart(kTunehaulRunValue)) << content;
    EXPECT_EQ(ReadBytes(entry), content) << "left alone";
    EXPECT_TRUE(AutostartValueNames().empty());
  }
  // Keys are read with blanks around '=' and CR LF line ends, as desktop files may have.
  WriteBytes(entry,
             "# edited\r\n[Desktop Entry]\r\nExec = \"/a b\" -minimize\r\n"
             "X-Tunehaul-Run-Value = Tunehaul 1.0\r\n");
  EXPECT_EQ(ReadAutostartCommand(kTunehaulRunValue), u"\"/a b\" -minimize");
}

TEST(AutostartTest, TheRunKeyOfTheCurrentUserActsOnAutostartEntries) {
  Sandbox sandbox;
  // The path is given in mixed case with a trailing backslash, and both are ignored when matching
  // the Run key.
  auto run = RegistryKey::Open(RegistryHive::kCurrentUser,
                               u"software\\MICROSOFT\\Windows\\CurrentVersion\\Run\\",
                               RegistryAccess::kReadWrite);
  ASSERT_TRUE(run) << "the Run key always exists";
  EXPECT_EQ(run->QueryString(kTunehaulRunValue, 260), std::nullopt);
  ASSERT_TRUE(run->SetString(kTunehaulRunValue, kCommand));
  EXPECT_EQ(ReadAutostartCommand(kTunehaulRunValue), kCommand);
  EXPECT_EQ(run->QueryString(u"tunehaul 1.0", 260), kCommand);
  const WString longCommand(300, u'x');
  ASSERT_TRUE(run->SetString(u"Other", longCommand));
  // The buffer limit of 260 is enforced: a 300-character value reads as absent with it and whole
  // without it.
  EXPECT_EQ(run->QueryString(u"Other", 260), std::nullopt) << "too long for the buffer";
  EXPECT_EQ(run->QueryString(u"Other"), longCommand);
  EXPECT_EQ(run->ValueNames().size(), 2u);
  EXPECT_FALSE(run->SetDword(u"Number", 1)) << "an autostart entry holds a command only";

  // A second handle on the same key sees the same values; deleting through it removes the desktop
  // file, so the first handle's delete then finds nothing.
  auto again = RegistryKey::Create(RegistryHive::kCurrentUser, kRunKeyPath);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->DeleteValue(kTunehaulRunValue));
  EXPECT_FALSE(fs::exists(sandbox.configHome() / "autostart/tunehaul.desktop"));
  EXPECT_FALSE(run->DeleteValue(kTunehaulRunValue));
  EXPECT_EQ(run->ValueNames(), std::vector<WString>{u"Other"});

  auto readOnly = RegistryKey::Open(RegistryHive::kCurrentUser, kRunKeyPath, RegistryAccess::kRead);
  ASSERT_TRUE(readOnly);
  EXPECT_FALSE(readOnly->SetString(kTunehaulRunValue, kCommand));
  EXPECT_FALSE(readOnly->DeleteValue(u"Other"));

  EXPECT_FALSE(fs::exists(sandbox.registryDir() / "HKEY_CURRENT_USER.reg"))
      << "the hive file is not involved";
  EXPECT_FALSE(RegistryKey::Open(RegistryHive::kLocalMachine, kRunKeyPath, RegistryAccess::kRead))
      << "only the current user's Run key is redirected";
}

}  // namespace
}  // namespace platform
