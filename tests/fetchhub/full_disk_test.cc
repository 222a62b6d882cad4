// The task database on a full disk: a save that cannot be written fails with a reason and leaves
// the previous file whole and readable; once there is space again the next save writes it all.
// Needs a small tmpfs of its own (root); skipped where it cannot mount one.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <fstream>

#include "core_fixture.h"

namespace fetchhub {
namespace {

class FullDiskTest : public testing::CoreTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    mounted = true;
  }
  void TearDown() override {
    if (mounted) umount2(small.c_str(), MNT_DETACH);
  }
  // Fills the file system; true when it is full.
  bool Fill() {
    std::ofstream out(small / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64; ++i) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      out.flush();
      if (!out) return true;
    }
    return false;
  }

  std::filesystem::path small = box.root() / "small";
  bool mounted = false;
};

TEST_F(FullDiskTest, AFailedSaveLeavesTheOldDatabaseWhole) {
  testsupport::ScopedEnv onSmallDisk("ZFPS_STATE_DIR", (small / "state").string());
  const std::filesystem::path database = small / "state" / "database.ini";
  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);
  for (const char16_t* url : {u"http://h/1", u"http://h/2"}) {
    ASSERT_EQ(m->AddHandleWithoutStart(NewTask(*m, url)), 1);
  }
  const std::string before = testsupport::ReadBytes(database);
  ASSERT_NE(before.find("ItemCount=2"), std::string::npos);

  ASSERT_TRUE(Fill());
  ASSERT_EQ(m->AddHandleWithoutStart(NewTask(*m, u"http://h/3")), 1);
  EXPECT_NE(std::u16string(m->LastError()).find(u"task database not saved"), std::u16string::npos);
  EXPECT_FALSE(m->Save().ok());
  EXPECT_EQ(testsupport::ReadBytes(database), before);
  EXPECT_NE(m->FindTaskById(3), nullptr);  // the task itself is kept

  std::filesystem::remove(small / "filler");
  ASSERT_TRUE(m->Save().ok());
  ASSERT_EQ(m->Release(), 1);
  auto again = MakeManager();
  ASSERT_EQ(again->Init(nullptr), 1);
  EXPECT_NE(again->FindTaskById(3), nullptr);
  EXPECT_EQ(again->taskIndex(), 3);
}

}  // namespace
}  // namespace fetchhub
