/*
 * Tests the file system helpers against a sandboxed home: the per-user data folder, nested
 * directory creation, creating a file only when it is absent, forced deletion of read-only files,
 * and the choice of a download root. Paths pass between std::filesystem and the platform's UTF-16
 * strings through FromPath and ToPath.
 */
#include "client/web/file_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/sandbox.h"

namespace tunehaul {
namespace {

namespace fs = std::filesystem;
using platform::FromPath;

// GetDataFolder returns Tunehaul/v1 under the sandbox's config home, and it must also have created
// that folder.
TEST(FileHelpers, DataFolderIsCreatedUnderTheConfigFolder) {
  testsupport::Sandbox box;
  platform::WString folder;
  ASSERT_TRUE(GetDataFolder(folder));
  EXPECT_EQ(folder, FromPath(box.configHome() / "Tunehaul/v1"));
  EXPECT_TRUE(fs::is_directory(box.configHome() / "Tunehaul/v1"));
}

TEST(FileHelpers, DirectoryChainCreatesEveryLevel) {
  testsupport::Sandbox box;
  const auto deep = box.root() / "a/b/c";
  // An empty path fails. A trailing slash, a folder that already exists and non-ASCII components
  // all succeed.
  EXPECT_FALSE(CreateDirectoryChain(u""));
  EXPECT_TRUE(CreateDirectoryChain(FromPath(deep)));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(CreateDirectoryChain(FromPath(deep) + u"/"));  // exists already
  EXPECT_TRUE(CreateDirectoryChain(FromPath(box.root() / "x/歌曲/y/")));
  EXPECT_TRUE(fs::is_directory(box.root() / "x/歌曲/y"));
  // A file in the way stops the chain.
  testsupport::WriteBytes(box.root() / "file", "x");
  EXPECT_FALSE(CreateDirectoryChain(FromPath(box.root() / "file/sub")));
}

TEST(FileHelpers, UnicodeFileIsCreatedOnlyWhenMissing) {
  testsupport::Sandbox box;
  const auto path = box.root() / "list.db";
  // A new file holds only the UTF-16 little-endian byte order mark FF FE.
  EXPECT_TRUE(CreateUnicodeFile(FromPath(path)));
  EXPECT_EQ(testsupport::ReadBytes(path), "\xFF\xFE");
  testsupport::WriteBytes(path, "keep me");
  // An existing file makes the call fail and keeps its content. A missing parent folder also
  // fails, because no parents are created.
  EXPECT_FALSE(CreateUnicodeFile(FromPath(path)));
  EXPECT_EQ(testsupport::ReadBytes(path), "keep me");
  EXPECT_FALSE(CreateUnicodeFile(FromPath(box.root() / "missing/dir/f")));
}

// Mode 0444 makes the file read-only before the forced delete. Deleting it a second time fails
// because the file is gone.
TEST(FileHelpers, DeleteFileForceRemovesReadOnlyFilesOnly) {
  testsupport::Sandbox box;
  const auto path = box.root() / "ro.cfg";
  testsupport::WriteBytes(path, "x");
  ::chmod(path.c_str(), 0444);
  EXPECT_TRUE(DeleteFileForce(FromPath(path)));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(DeleteFileForce(FromPath(path)));
  EXPECT_FALSE(DeleteFileForce(FromPath(box.root())));  // a folder is not deleted
  EXPECT_TRUE(fs::exists(box.root()));
}

// An empty result is allowed and skips the test. Otherwise the root ends in '/' and is an existing
// folder.
TEST(FileHelpers, DownloadDriveIsEmptyOrAWritableFolder) {
  testsupport::Sandbox box;
  const platform::WString root = PickDownloadDrive();
  if (root.empty()) GTEST_SKIP() << "no fixed drive qualifies on this machine";
  EXPECT_EQ(root.back(), u'/');
  EXPECT_TRUE(fs::is_directory(platform::ToPath(root)));
}

}  // namespace
}  // namespace tunehaul
