// The task-manager interface against real downloads from nginx: one task per link, revival of a
// finished task whose file was removed, the full target path, tasks created without start,
// unknown ids, and the downloaded ranges.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/text.h"
#include "service/base64.h"
#include "service/interfaces.h"
#include "service/names.h"
#include "tests/service/service_fixture.h"
#include "tests/support/servers.h"

namespace zfpstest {
namespace {

using namespace std::chrono_literals;

constexpr auto kComplete = static_cast<std::int32_t>(zfps::ReportedState::kComplete);
using platform::RpcArg;
using platform::RpcArgs;
using platform::RpcValue;
using platform::WString;
namespace fs = std::filesystem;

std::string Bytes(std::size_t n, int seed) {
  std::string b(n, '\0');
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return b;
}

class ServiceTasks : public ServiceWithServer {
 protected:
  void SetUp() override {
    testsupport::WriteBytes(www() / "f1000.bin", Bytes(1000, 1));
    testsupport::WriteBytes(www() / "g1000.bin", Bytes(1000, 2));
    testsupport::WriteBytes(www() / "h1000.bin", Bytes(1000, 3));
    StartServer();
  }

  struct Info {
    std::int64_t size = -1;
    std::int32_t state = -1;
    WString path;
  };
  Info TaskInfo(std::int32_t id) {
    RpcArgs args = TaskInfoArgs(id);
    EXPECT_EQ(s_.CallMgr(zfps::DownCoreMgr::GetTaskInfo::kDispId, args), platform::S_OK);
    return {args[1].value.AsLongLong(), args[2].value.AsLong(), args[4].value.AsText()};
  }
  bool WaitComplete(std::int32_t id) {
    return testsupport::WaitFor([&] { return TaskInfo(id).state == kComplete; }, 20s, 100ms);
  }
  // `bytes` as www()/name behind a second nginx at 128 KiB/s per connection (`slow_`), and a
  // started task downloading it; the task id, or -1 when the server or the task failed.
  std::int32_t StartSlowDownload(const std::string& name, const std::string& bytes) {
    testsupport::WriteBytes(www() / name, bytes);
    testsupport::NginxOptions options;
    options.docRoot = www();
    options.rateLimit = 128 << 10;
    slow_.emplace(options);
    EXPECT_TRUE(slow_->Start()) << slow_->log();
    return Create(zfps::DownCoreMgr::CreateP2S::kDispId,
                  platform::Utf8ToWide(slow_->Url("/limited/" + name)), Dir());
  }
  std::optional<testsupport::NginxServer> slow_;
};

// A download a client started and left (its objects released) keeps the service running past
// its idle period; the service ends an idle period after the download has.
TEST_F(ServiceTasks, ARunningDownloadKeepsTheServiceUntilItEnds) {
  testsupport::ScopedEnv idle(zfps::kIdleTimeoutVariable, "1000");
  const std::string bytes = Bytes(2'000'000, 4);
  testsupport::WriteBytes(www() / "slow.bin", bytes);
  testsupport::NginxOptions options;
  options.rateLimit = 50'000;  // per connection: several idle periods for the file
  StartServer(options);

  RpcArgs args{RpcArg::In(RpcValue::Bstr(Url("/limited/slow.bin"))),
               RpcArg::In(RpcValue::Bstr(Dir())), RpcArg::Out(RpcValue::Long(-1))};
  pid_t pid = 0;
  ASSERT_EQ(s_.CallMgr(zfps::DownCoreMgr::CreateP2S::kDispId, args, &pid), platform::S_OK);
  ASSERT_GE(args[2].value.AsLong(), 1);
  const auto released = std::chrono::steady_clock::now();
  // Watched through the file alone: a call would hold the service itself.
  const fs::path file = s_.downloads() / "slow.bin";
  const auto done = [&] { return testsupport::ReadBytes(file) == bytes; };
  ASSERT_TRUE(
      testsupport::WaitFor([&] { return done() || testsupport::ProcessGone(pid); }, 120s, 100ms));
  const auto downloaded = std::chrono::steady_clock::now();
  EXPECT_TRUE(done()) << "the service ended before the download did";
  EXPECT_FALSE(testsupport::ProcessGone(pid));
  ASSERT_TRUE(s_.WaitGone(pid, 20s)) << "the service stayed after the download";
  const auto gone = std::chrono::steady_clock::now();
  std::printf(
      "[ figure ] download took %lld ms after the release; the service ended %lld ms "
      "after it\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(downloaded - released).count()),
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(gone - downloaded).count()));
}

TEST_F(ServiceTasks, OneTaskPerLinkFullPathRangesAndRevival) {
  struct Case {
    std::string file;
    WString dir;
  };
  // A save folder with or without its trailing separator gives one separator.
  for (const Case& c : {Case{"f1000.bin", Dir()}, Case{"g1000.bin", Dir() + u"/"}}) {
    SCOPED_TRACE(c.file);
    const WString url = Url("/" + c.file);
    const std::int32_t id = Create(zfps::DownCoreMgr::CreateP2S::kDispId, url, c.dir);
    ASSERT_GE(id, 1);
    EXPECT_EQ(Create(zfps::DownCoreMgr::CreateP2S::kDispId, url, c.dir),
              id);  // the same link: the same task
    ASSERT_TRUE(WaitComplete(id));
    const Info info = TaskInfo(id);
    EXPECT_EQ(info.size, 1000);
    const WString expected = Dir() + u"/" + platform::Utf8ToWide(c.file);
    EXPECT_EQ(info.path, expected);
    EXPECT_EQ(testsupport::ReadBytes(platform::ToPath(expected)).size(), 1000u);

    RpcArgs ranges{RpcArg::In(RpcValue::Long(id)), RpcArg::Out(RpcValue::NullBstr()),
                   RpcArg::Out(RpcValue::NullBstr()), RpcArg::Out(RpcValue::Long(-1)),
                   RpcArg::Out(RpcValue::LongLong(-1))};
    ASSERT_EQ(s_.CallMgr(zfps::DownCoreMgr::GetCompleteInfo::kDispId, ranges), platform::S_OK);
    EXPECT_EQ(ranges[3].value.AsLong(), 1);
    EXPECT_EQ(ranges[4].value.AsLongLong(), 1000);
    EXPECT_EQ(zfps::DecodeBase64Lenient(platform::WideToUtf8(ranges[1].value.AsText())),
              std::string(8, '\0'));
    EXPECT_EQ(zfps::DecodeBase64Lenient(platform::WideToUtf8(ranges[2].value.AsText())),
              std::string("\xE7\x03\0\0\0\0\0\0", 8));

    RpcArgs finish{RpcArg::In(RpcValue::Long(id)),  RpcArg::In(RpcValue::LongLong(0)),
                   RpcArg::In(RpcValue::Long(100)), RpcArg::Out(RpcValue::NullBstr()),
                   RpcArg::In(RpcValue::Long(0)),   RpcArg::Out(RpcValue::Long(-1))};
    ASSERT_EQ(s_.CallMgr(zfps::DownCoreMgr::CheckFinish::kDispId, finish), platform::S_OK);
    EXPECT_EQ(finish[5].value.AsLong(), 1);
    EXPECT_EQ(finish[3].value.AsText(), expected);

    // Removed after completion: the same link downloads it again under the same id.
    fs::remove(platform::ToPath(expected));
    EXPECT_EQ(Create(zfps::DownCoreMgr::CreateP2S::kDispId, url, c.dir), id);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return testsupport::ReadBytes(platform::ToPath(expected)).size() == 1000u; }, 20s,
        100ms));
    ASSERT_TRUE(WaitComplete(id));
  }
}

TEST_F(ServiceTasks, CreatedWithoutStartAndAutorunOnAKnownLink) {
  const WString url = Url("/h1000.bin");
  const std::int32_t id = Create(zfps::DownCoreMgr::CreateP2SWithoutStart::kDispId, url, Dir());
  ASSERT_GE(id, 1);
  EXPECT_EQ(Create(zfps::DownCoreMgr::CreateP2SWithoutStart::kDispId, url, Dir()), id);
  // Another task, started, downloads meanwhile: the core's passes over its tasks, which took it
  // to the end, left the unstarted one as it was.
  const std::int32_t started =
      Create(zfps::DownCoreMgr::CreateP2S::kDispId, Url("/g1000.bin"), Dir());
  ASSERT_GE(started, 1);
  ASSERT_TRUE(WaitComplete(started));
  EXPECT_EQ(TaskInfo(id).state, 0);  // not started
  EXPECT_FALSE(fs::exists(s_.downloads() / "h1000.bin"));

  // No block downloaded: no ranges, the texts stay as preset.
  RpcArgs ranges{RpcArg::In(RpcValue::Long(id)), RpcArg::Out(RpcValue::Bstr(u"s")),
                 RpcArg::Out(RpcValue::Bstr(u"e")), RpcArg::Out(RpcValue::Long(-1)),
                 RpcArg::Out(RpcValue::LongLong(-1))};
  ASSERT_EQ(s_.CallMgr(zfps::DownCoreMgr::GetCompleteInfo::kDispId, ranges), platform::S_OK);
  EXPECT_TRUE(ranges[3].written);
  EXPECT_EQ(ranges[3].value.AsLong(), 0);
  EXPECT_FALSE(ranges[1].written);
  EXPECT_FALSE(ranges[2].written);
  EXPECT_EQ(ranges[1].value.AsText(), u"s");

  RpcArgs byUrl{RpcArg::In(RpcValue::Bstr(url)), RpcArg::Out(RpcValue::Long(-1))};
  ASSERT_EQ(s_.CallMgr(zfps::DownCoreMgr::GetTaskIdByUrl::kDispId, byUrl), platform::S_OK);
  EXPECT_EQ(byUrl[1].value.AsLong(), id);

  // The autorun task is always a new one.
  const std::int32_t autorun = Create(zfps::DownCoreMgr::CreateAutorunTask::kDispId, url, Dir());
  EXPECT_GE(autorun, 1);
  EXPECT_NE(autorun, id);

  // StartTask reports the start; the task then completes.
  RpcArgs start{RpcArg::In(RpcValue::Long(id)), RpcArg::Out(RpcValue::Long(0))};
  ASSERT_EQ(s_.CallMgr(zfps::DownCoreMgr::StartTask::kDispId, start), platform::S_OK);
  EXPECT_GE(start[1].value.AsLong(), 1);
  EXPECT_TRUE(WaitComplete(id));

  // Deleted: the id is unknown afterwards.
  RpcArgs del{RpcArg::In(RpcValue::Long(id)), RpcArg::In(RpcValue::Bool(false))};
  ASSERT_EQ(s_.CallMgr(zfps::DownCoreMgr::DeleteTask::kDispId, del), platform::S_OK);
  EXPECT_EQ(TaskInfo(id).state, -1);
}

TEST_F(ServiceTasks, UnknownIdsAndRefusedTasksLeaveEveryOutValueAsPreset) {
  struct Case {
    std::int32_t dispId;
    RpcArgs args;
  };
  const std::int32_t unknown = 4242;
  std::vector<Case> cases = {
      {zfps::DownCoreMgr::GetTaskInfo::kDispId,
       {RpcArg::In(RpcValue::Long(unknown)), RpcArg::Out(RpcValue::LongLong(-5)),
        RpcArg::Out(RpcValue::Long(-5)), RpcArg::Out(RpcValue::Float(-5)),
        RpcArg::Out(RpcValue::Bstr(u"p")), RpcArg::Out(RpcValue::Long(-5))}},
      {zfps::DownCoreMgr::CheckFinish::kDispId,
       {RpcArg::In(RpcValue::Long(unknown)), RpcArg::In(RpcValue::LongLong(0)),
        RpcArg::In(RpcValue::Long(1)), RpcArg::Out(RpcValue::Bstr(u"p")),
        RpcArg::In(RpcValue::Long(0)), RpcArg::Out(RpcValue::Long(-5))}},
      {zfps::DownCoreMgr::StartTask::kDispId,
       {RpcArg::In(RpcValue::Long(unknown)), RpcArg::Out(RpcValue::Long(-5))}},
      {zfps::DownCoreMgr::GetCompleteInfo::kDispId,
       {RpcArg::In(RpcValue::Long(unknown)), RpcArg::Out(RpcValue::Bstr(u"p")),
        RpcArg::Out(RpcValue::Bstr(u"p")), RpcArg::Out(RpcValue::Long(-5)),
        RpcArg::Out(RpcValue::LongLong(-5))}},
      {zfps::DownCoreMgr::GetFileList::kDispId,
       {RpcArg::In(RpcValue::Long(unknown)), RpcArg::Out(RpcValue::Bstr(u"p"))}},
      {zfps::DownCoreMgr::GetTaskIdByUrl::kDispId,
       {RpcArg::In(RpcValue::Bstr(u"http://nowhere.invalid/x")), RpcArg::Out(RpcValue::Long(-5))}},
      {zfps::DownCoreMgr::StopTask::kDispId, {RpcArg::In(RpcValue::Long(unknown))}},
      {zfps::DownCoreMgr::DeleteTask::kDispId,
       {RpcArg::In(RpcValue::Long(unknown)), RpcArg::In(RpcValue::Bool(true))}},
      {zfps::DownCoreMgr::SelectPreviewFile::kDispId,
       {RpcArg::In(RpcValue::Long(unknown)), RpcArg::In(RpcValue::Bstr(u"a"))}},
      // Tasks the core cannot create: no id to report.
      {zfps::DownCoreMgr::CreateP2SWithoutStart::kDispId,
       {RpcArg::In(RpcValue::Bstr(u"http://127.0.0.1:9/" + WString(5000, u'x'))),
        RpcArg::In(RpcValue::Bstr(Dir())), RpcArg::Out(RpcValue::Long(-1))}},
      {zfps::DownCoreMgr::CreateBT::kDispId,
       {RpcArg::In(RpcValue::Bstr(Dir() + u"/missing.torrent")), RpcArg::In(RpcValue::Bstr(Dir())),
        RpcArg::Out(RpcValue::Long(-1))}},
      // The service runs the eD2k engine without a window, so even a well-formed link gives no
      // task; neither does one that does not parse.
      {zfps::DownCoreMgr::CreateEM::kDispId,
       {RpcArg::In(
            RpcValue::Bstr(u"ed2k://|file|a%20b.mp3|1234|0123456789ABCDEF0123456789ABCDEF|/")),
        RpcArg::In(RpcValue::Bstr(Dir())), RpcArg::Out(RpcValue::Long(-1))}},
      {zfps::DownCoreMgr::CreateEM::kDispId,
       {RpcArg::In(RpcValue::Bstr(u"ed2k://|FILE|a.mp3|1234|0123456789ABCDEF0123456789ABCDEF|/")),
        RpcArg::In(RpcValue::Bstr(Dir())), RpcArg::Out(RpcValue::Long(-1))}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.dispId);
    const RpcArgs before = c.args;
    ASSERT_EQ(s_.CallMgr(c.dispId, c.args), platform::S_OK);
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_FALSE(c.args[i].written);
      EXPECT_EQ(c.args[i].value, before[i].value);
    }
  }
}

TEST_F(ServiceTasks, LinksHoldingANulAreRefusedNotCutShort) {
  // A BSTR may hold U+0000; the text before it is another link, which must not get a task.
  const WString nul(1, u'\0');
  const WString cutLink = Url("/f1000.bin");
  EXPECT_EQ(Create(zfps::DownCoreMgr::CreateP2S::kDispId, cutLink + nul + u"/../g1000.bin", Dir()),
            -1);
  EXPECT_EQ(Create(zfps::DownCoreMgr::CreateAutorunTask::kDispId, cutLink + nul + u"x", Dir()), -1);
  EXPECT_EQ(Create(zfps::DownCoreMgr::CreateP2SWithoutStart::kDispId, Url("/h1000.bin"),
                   Dir() + nul + u"/x"),
            -1);
  RpcArgs none{RpcArg::In(RpcValue::Bstr(cutLink)), RpcArg::Out(RpcValue::Long(-1))};
  ASSERT_EQ(s_.CallMgr(zfps::DownCoreMgr::GetTaskIdByUrl::kDispId, none), platform::S_OK);
  EXPECT_FALSE(none[1].written);
  // Nor is the task of the shorter link found through one.
  const std::int32_t id = Create(zfps::DownCoreMgr::CreateP2S::kDispId, cutLink, Dir());
  ASSERT_GE(id, 1);
  RpcArgs byUrl{RpcArg::In(RpcValue::Bstr(cutLink + nul + u"x")), RpcArg::Out(RpcValue::Long(-1))};
  ASSERT_EQ(s_.CallMgr(zfps::DownCoreMgr::GetTaskIdByUrl::kDispId, byUrl), platform::S_OK);
  EXPECT_FALSE(byUrl[1].written);
  const std::string log = testsupport::ReadBytes(s_.box().root() / "server.log");
  EXPECT_NE(
      log.find("link holds a NUL character (U+0000) at position " + std::to_string(cutLink.size())),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("folder holds a NUL character"), std::string::npos) << log;
}

TEST_F(ServiceTasks, APartlyDownloadedTaskReportsTheRangesOfItsBlockMap) {
  const std::int64_t size = 4 << 20;
  const std::int32_t id = StartSlowDownload("slow.bin", Bytes(static_cast<std::size_t>(size), 4));
  ASSERT_GE(id, 1);
  auto ranges = [&] {
    RpcArgs args{RpcArg::In(RpcValue::Long(id)), RpcArg::Out(RpcValue::NullBstr()),
                 RpcArg::Out(RpcValue::NullBstr()), RpcArg::Out(RpcValue::Long(-1)),
                 RpcArg::Out(RpcValue::LongLong(-1))};
    EXPECT_EQ(s_.CallMgr(zfps::DownCoreMgr::GetCompleteInfo::kDispId, args), platform::S_OK);
    return args;
  };
  // Some blocks arrive; the task is stopped partway so that its map holds still.
  ASSERT_TRUE(testsupport::WaitFor([&] { return ranges()[3].value.AsLong() >= 1; }, 20s, 100ms));
  RpcArgs stop{RpcArg::In(RpcValue::Long(id))};
  ASSERT_EQ(s_.CallMgr(zfps::DownCoreMgr::StopTask::kDispId, stop), platform::S_OK);
  const RpcArgs r = ranges();
  const std::int32_t count = r[3].value.AsLong();
  ASSERT_GE(count, 1);
  EXPECT_EQ(r[4].value.AsLongLong(), size);
  auto offsets = [](const RpcArg& arg) {
    const std::string bytes = zfps::DecodeBase64Lenient(platform::WideToUtf8(arg.value.AsText()));
    std::vector<std::int64_t> values(bytes.size() / 8);
    std::memcpy(values.data(), bytes.data(), values.size() * 8);
    return values;
  };
  const std::vector<std::int64_t> starts = offsets(r[1]);
  const std::vector<std::int64_t> ends = offsets(r[2]);
  ASSERT_EQ(starts.size(), static_cast<std::size_t>(count));
  ASSERT_EQ(ends.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(starts[0], 0);  // the first request starts at the first byte
  std::int64_t downloaded = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(starts[i] % 16384, 0);
    EXPECT_EQ((ends[i] + 1) % 16384, 0);  // whole blocks (the file is a whole number of them)
    EXPECT_GT(ends[i], starts[i]);
    if (i > 0) {
      EXPECT_GT(starts[i], ends[i - 1] + 1);  // ranges are apart and in order
    }
    downloaded += ends[i] - starts[i] + 1;
  }
  EXPECT_LT(downloaded, size);
}

// A stopped download holds no run blocks in the core, yet reports what its run reached, the same
// on every later call; started again it goes on to the whole file.
TEST_F(ServiceTasks, AStoppedDownloadKeepsReportingItsValuesAndFinishesWhenStartedAgain) {
  const std::string bytes = Bytes(1 << 20, 5);
  const std::int32_t id = StartSlowDownload("stop.bin", bytes);
  ASSERT_GE(id, 1);
  const auto info = [&] {
    RpcArgs args = TaskInfoArgs(id);
    EXPECT_EQ(s_.CallMgr(zfps::DownCoreMgr::GetTaskInfo::kDispId, args), platform::S_OK);
    return args;
  };
  ASSERT_TRUE(testsupport::WaitFor([&] { return info()[3].value.AsFloat() > 0; }, 20s, 50ms));
  RpcArgs stop{RpcArg::In(RpcValue::Long(id))};
  ASSERT_EQ(s_.CallMgr(zfps::DownCoreMgr::StopTask::kDispId, stop), platform::S_OK);
  const RpcArgs stopped = info();
  EXPECT_EQ(stopped[1].value.AsLongLong(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(stopped[2].value.AsLong(), static_cast<std::int32_t>(zfps::ReportedState::kStopped));
  const float percent = stopped[3].value.AsFloat();
  EXPECT_GT(percent, 0.0f);
  EXPECT_LT(percent, 100.0f);
  EXPECT_EQ(stopped[4].value.AsText(), Dir() + u"/stop.bin");
  // Each call refreshes the task first: the same values every time.
  for (int call = 0; call < 3; ++call) {
    const RpcArgs later = info();
    for (int i : {1, 2, 3, 5}) EXPECT_EQ(later[i].value, stopped[i].value) << "value " << i;
    EXPECT_EQ(later[4].value.AsText(), stopped[4].value.AsText());
  }

  RpcArgs start{RpcArg::In(RpcValue::Long(id)), RpcArg::Out(RpcValue::Long(0))};
  ASSERT_EQ(s_.CallMgr(zfps::DownCoreMgr::StartTask::kDispId, start), platform::S_OK);
  EXPECT_EQ(start[1].value.AsLong(), 1);
  ASSERT_TRUE(WaitComplete(id));
  EXPECT_EQ(testsupport::ReadBytes(s_.downloads() / "stop.bin"), bytes);
  EXPECT_EQ(TaskInfo(id).size, static_cast<std::int64_t>(bytes.size()));
}

TEST_F(ServiceTasks, EngineTransferThroughThePassThrough) {
  const WString url = Url("/f1000.bin");
  auto p4s = [&](std::int32_t dispId, RpcArgs& args) {
    EXPECT_EQ(s_.Call(zfps::kClsidP4S, zfps::kIidP4S, dispId, args), platform::S_OK);
  };
  RpcArgs size{RpcArg::In(RpcValue::Bstr(url)), RpcArg::Out(RpcValue::LongLong(-9))};
  p4s(zfps::P4S::GetFilesizeByURL::kDispId, size);
  EXPECT_EQ(size[1].value.AsLongLong(), 1000);
  RpcArgs name{RpcArg::In(RpcValue::Bstr(url)), RpcArg::Out(RpcValue::NullBstr()),
               RpcArg::In(RpcValue::Long(0))};
  p4s(zfps::P4S::GetFilenameByURL::kDispId, name);
  EXPECT_EQ(name[1].value.AsText(), u"f1000.bin");

  // A parameter record with the URL and the target folder.
  std::string record(19008, '\0');
  auto put = [&record](std::size_t offset, const WString& text) {
    const std::string bytes = platform::EncodeUtf16Le(text);
    record.replace(offset, bytes.size(), bytes);
  };
  put(0, url);
  put(18344, Dir());
  RpcArgs start{RpcArg::In(RpcValue::Bstr(platform::AnsiToWide(zfps::EncodeBase64Lines(record)))),
                RpcArg::Out(RpcValue::Long(-1))};
  p4s(zfps::P4S::Start::kDispId, start);
  const std::int32_t id = start[1].value.AsLong();
  ASSERT_EQ(id, 1);

  // The status record: status 5 (finished) at offset 0, the size at 1184.
  std::string info;
  ASSERT_TRUE(testsupport::WaitFor(
      [&] {
        RpcArgs update{RpcArg::In(RpcValue::Long(id)), RpcArg::Out(RpcValue::NullBstr())};
        p4s(zfps::P4S::UpdateInfo::kDispId, update);
        info = zfps::DecodeBase64Lenient(platform::WideToUtf8(update[1].value.AsText()));
        return info.size() == 1352 && info[0] == 5;
      },
      20s, 100ms));
  std::int64_t fileSize = 0;
  std::memcpy(&fileSize, info.data() + 1184, sizeof fileSize);
  EXPECT_EQ(fileSize, 1000);
  EXPECT_EQ(testsupport::ReadBytes(s_.downloads() / "f1000.bin").size(), 1000u);

  RpcArgs blocks{RpcArg::In(RpcValue::Long(id)), RpcArg::In(RpcValue::Long(4)),
                 RpcArg::Out(RpcValue::NullBstr()), RpcArg::Out(RpcValue::Long(-1)),
                 RpcArg::Out(RpcValue::Long(-1))};
  p4s(zfps::P4S::GetBlockInfo::kDispId, blocks);
  EXPECT_EQ(blocks[4].value.AsLong(), 1);  // one block holds 1000 bytes
  EXPECT_GT(blocks[3].value.AsLong(), 0);
  // The one block is on disk: -1 (a negative value marks a downloaded block); the rest of the
  // asked-for array is zero.
  EXPECT_EQ(zfps::DecodeBase64Lenient(platform::WideToUtf8(blocks[2].value.AsText())),
            std::string("\xFF\xFF\xFF\xFF", 4) + std::string(12, '\0'));

  RpcArgs finish{RpcArg::In(RpcValue::Long(id)),   RpcArg::In(RpcValue::LongLong(0)),
                 RpcArg::In(RpcValue::Long(1000)), RpcArg::Out(RpcValue::NullBstr()),
                 RpcArg::In(RpcValue::Long(0)),    RpcArg::Out(RpcValue::Long(-1))};
  p4s(zfps::P4S::CheckFinish::kDispId, finish);
  EXPECT_EQ(finish[5].value.AsLong(), 1);
  EXPECT_EQ(finish[3].value.AsText(), Dir() + u"/f1000.bin");

  // Deleted: the id is gone.
  RpcArgs del{RpcArg::In(RpcValue::Long(id))};
  p4s(zfps::P4S::Delete::kDispId, del);
  RpcArgs gone{RpcArg::In(RpcValue::Long(id)), RpcArg::Out(RpcValue::NullBstr())};
  p4s(zfps::P4S::UpdateInfo::kDispId, gone);
  EXPECT_FALSE(gone[1].written);
}

}  // namespace
}  // namespace zfpstest
