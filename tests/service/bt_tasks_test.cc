// BitTorrent tasks through the task-manager interface of the real service: a task from a torrent
// file with its file list and preview choice, and a task from a magnet link that downloads from
// the peer it names into the default folder, whatever folder the caller passed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/text.h"
#include "service/interfaces.h"
#include "tests/fetchhub/bt_seeder.h"
#include "tests/service/service_fixture.h"

namespace zfpstest {
namespace {

using namespace std::chrono_literals;
using platform::RpcArg;
using platform::RpcArgs;
using platform::RpcValue;
using platform::WString;
namespace fs = std::filesystem;

class ServiceBTTasks : public ::testing::Test {
 protected:
  std::int32_t Create(std::int32_t dispId, const WString& source, const WString& dir) {
    RpcArgs args{RpcArg::In(RpcValue::Bstr(source)), RpcArg::In(RpcValue::Bstr(dir)),
                 RpcArg::Out(RpcValue::Long(-1))};
    EXPECT_EQ(s_.CallMgr(dispId, args), platform::S_OK);
    return args[2].value.AsLong();
  }
  WString FileList(std::int32_t id) {
    RpcArgs args{RpcArg::In(RpcValue::Long(id)), RpcArg::Out(RpcValue::Bstr(u"unwritten"))};
    EXPECT_EQ(s_.CallMgr(zfps::DownCoreMgr::GetFileList::kDispId, args), platform::S_OK);
    return args[1].value.AsText();
  }
  void SelectPreview(std::int32_t id, const WString& name) {
    RpcArgs args{RpcArg::In(RpcValue::Long(id)), RpcArg::In(RpcValue::Bstr(name))};
    EXPECT_EQ(s_.CallMgr(zfps::DownCoreMgr::SelectPreviewFile::kDispId, args), platform::S_OK);
  }
  // The file CheckFinish names for the first bytes of the task: the preview file's.
  WString CheckFinishFile(std::int32_t id) {
    RpcArgs args{RpcArg::In(RpcValue::Long(id)),  RpcArg::In(RpcValue::LongLong(0)),
                 RpcArg::In(RpcValue::Long(100)), RpcArg::Out(RpcValue::NullBstr()),
                 RpcArg::In(RpcValue::Long(0)),   RpcArg::Out(RpcValue::Long(-1))};
    EXPECT_EQ(s_.CallMgr(zfps::DownCoreMgr::CheckFinish::kDispId, args), platform::S_OK);
    return args[3].value.AsText();
  }
  std::pair<std::int32_t, WString> StateAndPath(std::int32_t id) {
    RpcArgs args = TaskInfoArgs(id);
    EXPECT_EQ(s_.CallMgr(zfps::DownCoreMgr::GetTaskInfo::kDispId, args), platform::S_OK);
    return {args[2].value.AsLong(), args[4].value.AsText()};
  }

  testsupport::ScopedEnv netEnv_{"ZFPS_BT_INTERFACE", "127.0.0.1"};
  ServiceSandbox s_;
};

TEST_F(ServiceBTTasks, TorrentFileListPreviewAndMagnetLink) {
  const fs::path seedRoot = s_.box().root() / "seed";
  const std::string torrent = bttest::MakeAlbumTorrent(seedRoot, "");
  const fs::path torrentFile = s_.box().root() / "album.torrent";
  testsupport::WriteBytes(torrentFile, torrent);
  const WString dir = platform::FromPath(s_.downloads());

  // No peer knows of this task yet: it waits, and its files can be listed and chosen.
  EXPECT_EQ(Create(zfps::DownCoreMgr::CreateBT::kDispId, u"/no/such.torrent", dir), -1);
  const std::int32_t id = Create(zfps::DownCoreMgr::CreateBT::kDispId, platform::FromPath(torrentFile), dir);
  ASSERT_GE(id, 1);
  const WString list = FileList(id);
  size_t lines = 0;
  for (char16_t c : list) lines += c == u'\n' ? 1 : 0;
  EXPECT_GE(lines, bttest::AlbumFiles().size());  // padding files are listed too
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back(), u'\n');
  EXPECT_NE(list.find(u"album/song1.mp3\n"), WString::npos);
  EXPECT_EQ(FileList(9999), u"unwritten");

  // The comparison is exact: another letter case selects nothing.
  SelectPreview(id, u"album/SONG1.mp3");
  EXPECT_EQ(CheckFinishFile(id), u"");
  SelectPreview(id, u"album/song1.mp3");
  EXPECT_EQ(CheckFinishFile(id), dir + u"/album/song1.mp3");

  // A stopped task starts again.
  RpcArgs stop{RpcArg::In(RpcValue::Long(id))};
  ASSERT_EQ(s_.CallMgr(zfps::DownCoreMgr::StopTask::kDispId, stop), platform::S_OK);
  EXPECT_EQ(StateAndPath(id).first, 0);
  RpcArgs start{RpcArg::In(RpcValue::Long(id)), RpcArg::Out(RpcValue::Long(-1))};
  ASSERT_EQ(s_.CallMgr(zfps::DownCoreMgr::StartTask::kDispId, start), platform::S_OK);
  EXPECT_EQ(start[1].value.AsLong(), 1);
  EXPECT_TRUE(testsupport::WaitFor([&] { return StateAndPath(id).first != 0; }, 10s, 100ms));

  RpcArgs remove{RpcArg::In(RpcValue::Long(id)), RpcArg::In(RpcValue::VariantBool(false))};
  ASSERT_EQ(s_.CallMgr(zfps::DownCoreMgr::DeleteTask::kDispId, remove), platform::S_OK);

  // The magnet link of the same torrent, with the seeder as its peer; the folder is ignored.
  bttest::Seeder seeder(torrent, seedRoot);
  const std::int32_t magnetId =
      Create(zfps::DownCoreMgr::CreateBT2::kDispId, platform::Utf8ToWide(seeder.MagnetLink()), u"/ignored");
  ASSERT_GT(magnetId, id);
  ASSERT_TRUE(testsupport::WaitFor([&] { return StateAndPath(magnetId).first == 11; }, 60s, 200ms));
  const WString path = StateAndPath(magnetId).second;
  EXPECT_EQ(path.find(u"/ignored"), WString::npos);
  EXPECT_TRUE(testsupport::ReadBytes(platform::ToPath(path) / "song1.mp3") ==
              bttest::AlbumFiles()["song1.mp3"]);
}

}  // namespace
}  // namespace zfpstest
