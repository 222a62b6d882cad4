/*
 * Tests the file helpers in a sandbox: atomic replacement that keeps the permission bits and
 * leaves no temporary file, bounded reads, the reason given when the folder is missing, and file
 * identity across replacement.
 */
#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/sandbox.h"

namespace platform {
namespace {

TEST(FileIo, AtomicWriteReplacesTheFileAndKeepsItsMode) {
  testsupport::Sandbox box;
  const auto path = box.root() / "data.ini";
  testsupport::WriteBytes(path, "old");
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(WriteFileAtomically(path, "new contents").ok());
  EXPECT_EQ(testsupport::ReadBytes(path), "new contents");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The 0600 set before the write must survive it although the contents are replaced.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(box.ListFiles(), std::vector<std::string>{"data.ini"});
}

TEST(FileIo, ReadIsBoundedAndRejectsFoldersAndMissingFiles) {
  testsupport::Sandbox box;
  const auto path = box.root() / "f";
  testsupport::WriteBytes(path, std::string(100, 'x'));
  EXPECT_EQ(ReadFileBounded(path, 100).value().size(), 100u);
  // The limit is inclusive: 100 bytes read with a limit of 100 and fail with 99.
  EXPECT_FALSE(ReadFileBounded(path, 99).ok());
  EXPECT_FALSE(ReadFileBounded(box.root(), 1000).ok());
  EXPECT_FALSE(ReadFileBounded(box.root() / "missing", 1000).ok());
}

TEST(FileIo, AtomicWriteIntoAMissingFolderFailsWithAReason) {
  testsupport::Sandbox box;
  const Status s = WriteFileAtomically(box.root() / "no/such/dir/f", "x");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("cannot create"), std::string::npos);
}

TEST(FileIo, IdentityChangesWhenTheFileIsReplaced) {
  testsupport::Sandbox box;
  const auto path = box.root() / "f";
  EXPECT_FALSE(IdentifyFile(path).has_value());
  testsupport::WriteBytes(path, "a");
  const auto before = IdentifyFile(path);
  ASSERT_TRUE(WriteFileAtomically(path, "a").ok());
  // Identity differs although the contents match, because the atomic write puts a new file in
  // place.
  EXPECT_NE(IdentifyFile(path), before);
}

}  // namespace
}  // namespace platform
