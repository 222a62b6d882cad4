/*
 * Tests how the platform folders are found: home and XDG folders from the environment, the
 * download folder from user-dirs.dirs, checks on private and runtime folders, and the program's
 * own path. ScopedEnv changes one variable for a block, and the Sandbox supplies the folders the
 * results are compared against.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/sandbox.h"

namespace platform {
namespace {
using testsupport::ScopedEnv;
namespace fs = std::filesystem;
using testsupport::Sandbox;
using testsupport::WriteBytes;

TEST(FoldersTest, HomeAndXdgFoldersFollowTheEnvironment) {
  Sandbox sandbox;
  EXPECT_EQ(HomeFolder(), sandbox.home());
  EXPECT_EQ(ConfigHome(), sandbox.configHome());
  EXPECT_EQ(StateHome(), sandbox.stateHome());
  {
    // Relative XDG values are ignored, as the base-directory rules require.
    ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
    ScopedEnv state("XDG_STATE_HOME", std::nullopt);
    // The relative config value is treated like an unset one, so both fall back to their places
    // under home.
    EXPECT_EQ(ConfigHome(), sandbox.home() / ".config");
    EXPECT_EQ(StateHome(), sandbox.home() / ".local/state");
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    // With HOME unset the answer comes from the password entry of the real user id.
    struct passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(HomeFolder(), fs::path(pw->pw_dir));
  }
}

TEST(FoldersTest, DownloadFolderReadsUserDirsFile) {
  Sandbox sandbox;
  const fs::path file = sandbox.configHome() / "user-dirs.dirs";
  EXPECT_EQ(DownloadFolder(), sandbox.home() / "Downloads") << "no file";

  struct Case {
    const char* content;
    std::optional<fs::path> expected;  // nullopt: the ~/Downloads fallback
  };
  const fs::path home = sandbox.home();
  // "$HOME" expands only when followed by '/' or the closing quote; escaped quotes and a trailing
  // slash are kept, the last assignment wins, and blanks around '=' and a CR line end are
  // accepted. Unquoted, relative, unterminated or unreadable values fall back to ~/Downloads.
  const Case cases[] = {
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n",
       home / "下载"},
      {"XDG_DOWNLOAD_DIR=\"/data/dl\"\r\n", fs::path("/data/dl")},
      {"  XDG_DOWNLOAD_DIR = \"$HOME/a \\\"q\\\" b/\"\n", home / "a \"q\" b/"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/first\"\nXDG_DOWNLOAD_DIR=\"$HOME/second\"\n", home / "second"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", home},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"relative/dir\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/dir\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unterminated\n", std::nullopt},
      {"\xff\xfe garbage \x01\n", std::nullopt},
  };
  for (const auto& c : cases) {
    WriteBytes(file, c.content);
    EXPECT_EQ(DownloadFolder(), c.expected.value_or(home / "Downloads")) << c.content;
  }
}

TEST(FoldersTest, PrivateFolderIsCreatedOrRefused) {
  Sandbox sandbox;
  const fs::path fresh = sandbox.root() / "fresh";
  auto made = PreparePrivateFolder(fresh);
  ASSERT_TRUE(made.ok()) << made.error().message;
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  // The 07777 mask also covers the setuid, setgid and sticky bits, so the mode must be exactly
  // 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(PreparePrivateFolder(fresh).ok()) << "an existing good folder is accepted";

  const fs::path open = sandbox.root() / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  auto refused = PreparePrivateFolder(open);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("0755"), std::string::npos) << refused.error().message;

  const fs::path foreign = sandbox.root() / "foreign";
  fs::create_directory(foreign);
  ::chmod(foreign.c_str(), 0700);
  // The new owner and group differ from the test's own, so the folder counts as another user's.
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(PreparePrivateFolder(foreign).ok()) << "another user's folder";

  const fs::path link = sandbox.root() / "link";
  fs::create_directory_symlink(fresh, link);
  EXPECT_FALSE(PreparePrivateFolder(link).ok()) << "a symbolic link, even to a good folder";

  WriteBytes(sandbox.root() / "file", "x");
  EXPECT_FALSE(PreparePrivateFolder(sandbox.root() / "file").ok());
}

TEST(FoldersTest, RuntimeFolderChecksXdgRuntimeDirAndFallsBackToTmp) {
  Sandbox sandbox;
  auto runtime = RuntimeFolder();
  ASSERT_TRUE(runtime.ok()) << runtime.error().message;
  EXPECT_EQ(*runtime, sandbox.runtimeDir());

  ::chmod(sandbox.runtimeDir().c_str(), 0750);
  // A runtime folder the group may enter is refused; the mode is then restored for the later
  // checks.
  EXPECT_FALSE(RuntimeFolder().ok()) << "group may enter";
  ::chmod(sandbox.runtimeDir().c_str(), 0700);

  {
    ScopedEnv missing("XDG_RUNTIME_DIR", (sandbox.root() / "absent").string());
    EXPECT_FALSE(RuntimeFolder().ok());
    EXPECT_FALSE(fs::exists(sandbox.root() / "absent")) << "the session folder is never created";
  }
  {
    ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
    auto fallback = RuntimeFolder();
    ASSERT_TRUE(fallback.ok()) << fallback.error().message;
    // Without XDG_RUNTIME_DIR the folder is named after the effective uid under /tmp, and lstat
    // shows no group or other bits on it.
    EXPECT_EQ(*fallback, fs::path("/tmp") / ("tunehaul-" + std::to_string(::geteuid())));
    struct stat st {};
    ASSERT_EQ(::lstat(fallback->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
}

TEST(FoldersTest, ExecutablePathIsThisProgram) {
  const fs::path exe = ExecutablePath();
  ASSERT_TRUE(exe.is_absolute());
  EXPECT_EQ(exe.filename(), "platform_folders_test");
  EXPECT_TRUE(fs::is_regular_file(exe));
}

}  // namespace
}  // namespace platform
