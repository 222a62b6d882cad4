#include "platform/user_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "tests/support/sandbox.h"

namespace platform {
namespace {

constexpr uid_t kNobody = 65534;

UserIdentity Nobody() {
  return UserIdentity{kNobody, kNobody, {kNobody}};
}

uid_t OwnerOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_uid;
}

// A sandbox the unprivileged user can enter, with a folder of each kind.
struct Folders {
  testsupport::Sandbox box;
  std::filesystem::path rootOwned = box.root() / "root-owned";
  std::filesystem::path open = box.root() / "open";
  Folders() {
    ::chmod(box.root().c_str(), 0755);
    ::mkdir(rootOwned.c_str(), 0755);
    ::mkdir(open.c_str(), 0777);
    ::chmod(open.c_str(), 0777);
  }
};

TEST(UserIdentity, FileWorkOfOneThreadIsCheckedAsTheUserWhileOtherThreadsStayThemselves) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Folders f;
  // A thread that runs beside the one acting as the user (started before it acts: a thread
  // started while acting starts with the same credentials).
  std::promise<void> go;
  std::promise<int> created;
  std::thread other([&f, ready = go.get_future(), &created]() mutable {
    ready.wait();
    const int fd = ::open((f.rootOwned / "root").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    created.set_value(fd);
    if (fd >= 0) ::close(fd);
  });
  {
    ActAsUser as(Nobody());
    ASSERT_TRUE(as.ok());
    EXPECT_EQ(CurrentUserIdentity(), Nobody());
    // Refused where the user may not write, as the kernel decides it.
    EXPECT_LT(::open((f.rootOwned / "x").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600), 0);
    EXPECT_EQ(errno, EACCES);
    const int fd = ::open((f.open / "mine").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    go.set_value();
    EXPECT_GE(created.get_future().get(), 0);  // the other thread is still root
    {
      ActAsUser nested(std::nullopt);  // nothing to change: still the user
      EXPECT_EQ(CurrentUserIdentity(), Nobody());
    }
  }
  other.join();
  EXPECT_EQ(CurrentUserIdentity(), std::nullopt);
  EXPECT_EQ(OwnerOf(f.open / "mine"), kNobody);
  EXPECT_EQ(OwnerOf(f.rootOwned / "root"), 0u);
  EXPECT_FALSE(std::filesystem::exists(f.rootOwned / "x"));
  // Back to root: the root-owned folder takes a file again.
  const int fd = ::open((f.rootOwned / "after").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
}

TEST(UserIdentity, TheUsersGroupsCountAsTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Folders f;
  const auto shared = f.box.root() / "group-writable";
  ::mkdir(shared.c_str(), 0770);
  ::chown(shared.c_str(), 0, 4242);
  ::chmod(shared.c_str(), 0770);
  EXPECT_FALSE(CheckFolderWritable(Nobody(), shared).ok());
  EXPECT_TRUE(CheckFolderWritable(UserIdentity{kNobody, kNobody, {kNobody, 4242}}, shared).ok());
}

TEST(UserIdentity, AFolderIsWritableOnlyWhereTheUserMayCreateEntries) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Folders f;
  testsupport::WriteBytes(f.open / "file", "x");
  const auto privateDir = f.box.root() / "private";
  ::mkdir(privateDir.c_str(), 0700);
  ::mkdir((privateDir / "inner").c_str(), 0777);
  struct Case {
    std::filesystem::path dir;
    bool writable;
  } cases[] = {
      {f.open, true},
      {f.open / "new" / "deeper", true},  // made later, under a folder the user may write
      {f.rootOwned, false},
      {f.rootOwned / "new", false},
      {privateDir / "inner", false},  // writable, but the user cannot reach it
      {f.open / "file", false},       // not a folder
      {f.open / "file" / "below", false},
      {"relative/folder", false},
  };
  for (const Case& c : cases) {
    const Status s = CheckFolderWritable(Nobody(), c.dir);
    EXPECT_EQ(s.ok(), c.writable) << c.dir;
    if (!s.ok()) {
      EXPECT_NE(s.error().message.find("cannot be written"), std::string::npos);
    }
  }
  // Root itself is not limited.
  EXPECT_TRUE(CheckFolderWritable(UserIdentity{0, 0, {0}}, f.rootOwned).ok());
}

TEST(UserIdentity, OfUserReadsTheSupplementaryGroupsOfAKnownUser) {
  const UserIdentity root = UserIdentity::OfUser(0, 0);
  EXPECT_EQ(root.uid, 0u);
  ASSERT_FALSE(root.groups.empty());
  EXPECT_NE(std::find(root.groups.begin(), root.groups.end(), 0u), root.groups.end());
  // A user the database does not know keeps only its primary group.
  const UserIdentity unknown = UserIdentity::OfUser(3999999, 3999998);
  EXPECT_EQ(unknown.groups, std::vector<gid_t>{3999998});
}

TEST(UserIdentity, GroupsAreFoundByNameInTheGroupDatabase) {
  EXPECT_EQ(GroupIdByName("root"), GroupId{0});
  EXPECT_EQ(GroupIdByName("tunehaul-no-such-group"), std::nullopt);
  EXPECT_EQ(GroupIdByName(""), std::nullopt);
}

}  // namespace
}  // namespace platform
