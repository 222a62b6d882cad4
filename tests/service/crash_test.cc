// A service killed in the middle of a download: the next object starts a new process, which has
// the task with its id, stopped; StartTask resumes it from its resume record without fetching
// again what it already had.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "service/interfaces.h"
#include "tests/service/service_fixture.h"
#include "tests/support/resume_ranges.h"
#include "tests/support/servers.h"

namespace zfpstest {
namespace {

using namespace std::chrono_literals;

constexpr auto kComplete = static_cast<std::int32_t>(zfps::ReportedState::kComplete);
using platform::RpcArg;
using platform::RpcArgs;
using platform::RpcValue;
namespace fs = std::filesystem;

struct Info {
  std::int32_t state = -1;
  float percent = -1;
  pid_t pid = 0;
};

Info Query(ServiceSandbox& s, std::int32_t id) {
  RpcArgs args = TaskInfoArgs(id);
  Info info;
  EXPECT_EQ(s.CallMgr(zfps::DownCoreMgr::GetTaskInfo::kDispId, args, &info.pid), platform::S_OK);
  info.state = args[2].value.AsLong();
  info.percent = args[3].value.AsFloat();
  return info;
}

TEST(ServiceCrash, KilledRightAfterCompletionIsReportedTheTaskStaysComplete) {
  ServiceSandbox s;
  const fs::path www = s.box().root() / "www";
  const std::string bytes = testsupport::RandomBytes(3 << 20, 11);
  testsupport::WriteBytes(www / "song.bin", bytes);
  testsupport::NginxOptions options;
  options.docRoot = www;
  testsupport::NginxServer nginx(options);
  ASSERT_TRUE(nginx.Start()) << nginx.log();

  RpcArgs create{RpcArg::In(RpcValue::Bstr(platform::Utf8ToWide(nginx.Url("/song.bin")))),
                 RpcArg::In(RpcValue::Bstr(platform::FromPath(s.downloads()))),
                 RpcArg::Out(RpcValue::Long(-1))};
  ASSERT_EQ(s.CallMgr(zfps::DownCoreMgr::CreateP2S::kDispId, create), platform::S_OK);
  const std::int32_t id = create[2].value.AsLong();
  ASSERT_GE(id, 1);
  Info done;
  ASSERT_TRUE(testsupport::WaitFor(
      [&] {
        done = Query(s, id);
        return done.state == kComplete;
      },
      30s, 5ms));
  ASSERT_EQ(::kill(done.pid, SIGKILL), 0);  // at once: the completion was just reported
  ASSERT_TRUE(s.WaitGone(done.pid));
  const std::size_t requests = nginx.AccessLog().size();

  // The new process has the task complete, its file under its own name, nothing beside it.
  const Info after = Query(s, id);
  EXPECT_NE(after.pid, done.pid);
  EXPECT_EQ(after.state, 11);
  EXPECT_TRUE(testsupport::ReadBytes(s.downloads() / "song.bin") == bytes);
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(s.downloads()))
    files.push_back(entry.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"song.bin"});
  EXPECT_EQ(nginx.AccessLog().size(), requests);
}

TEST(ServiceCrash, KilledMidDownloadTheTaskComesBackStoppedAndResumes) {
  ServiceSandbox s;
  const fs::path www = s.box().root() / "www";
  constexpr std::size_t kSize = 4 * 1024 * 1024;
  std::string bytes(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  testsupport::WriteBytes(www / "big.bin", bytes);
  testsupport::NginxOptions options;
  options.docRoot = www;
  options.rateLimit = 64 * 1024;
  testsupport::NginxServer nginx(options);
  ASSERT_TRUE(nginx.Start()) << nginx.log();

  RpcArgs create{RpcArg::In(RpcValue::Bstr(platform::Utf8ToWide(nginx.Url("/limited/big.bin")))),
                 RpcArg::In(RpcValue::Bstr(platform::FromPath(s.downloads()))),
                 RpcArg::Out(RpcValue::Long(-1))};
  ASSERT_EQ(s.CallMgr(zfps::DownCoreMgr::CreateP2S::kDispId, create), platform::S_OK);
  const std::int32_t id = create[2].value.AsLong();
  ASSERT_GE(id, 1);

  Info before;
  ASSERT_TRUE(testsupport::WaitFor(
      [&] {
        before = Query(s, id);
        return before.percent >= 20 &&
               testsupport::ReadBytes(s.stateDir() / "database.ini").find("Filename=big.bin") !=
                   std::string::npos;
      },
      30s, 100ms))
      << "percent " << before.percent;
  // Killed once the engine's resume record claims some of what it has.
  const fs::path resume = s.downloads() / "big.bin.ztcfg3";
  ASSERT_TRUE(testsupport::WaitFor(
      [&] { return testsupport::ClaimedBytes(testsupport::ReadBytes(resume)) > 0; }, 30s, 20ms));
  ASSERT_EQ(::kill(before.pid, SIGKILL), 0);
  ASSERT_TRUE(s.WaitGone(before.pid));
  // The resume record the kill left claims no byte that differs from the source.
  {
    const std::string record = testsupport::ReadBytes(resume);
    const std::string data = testsupport::ReadBytes(s.downloads() / "big.bin.zt");
    const auto ranges = testsupport::ClaimedRanges(record);
    ASSERT_FALSE(ranges.empty()) << record;
    for (const auto& [begin, end] : ranges) {
      ASSERT_LE(end, data.size()) << record;
      EXPECT_TRUE(data.compare(begin, end - begin, bytes, begin, end - begin) == 0)
          << "claimed bytes " << begin << "-" << end << " differ from the source";
    }
  }
  // nginx logs the requests the kill cut off once it notices; count only what came later.
  ASSERT_TRUE(testsupport::WaitFor([&] { return nginx.OpenConnections() == 0; }, 30s, 20ms));
  const std::size_t requestsBefore = nginx.AccessLog().size();
  ASSERT_GT(requestsBefore, 0u);

  const Info after = Query(s, id);
  EXPECT_NE(after.pid, before.pid);
  EXPECT_EQ(after.state, 0) << "a loaded task is not started";
  EXPECT_GT(after.percent, 0);

  RpcArgs start{RpcArg::In(RpcValue::Long(id)), RpcArg::Out(RpcValue::Long(0))};
  ASSERT_EQ(s.CallMgr(zfps::DownCoreMgr::StartTask::kDispId, start), platform::S_OK);
  EXPECT_GE(start[1].value.AsLong(), 1);
  ASSERT_TRUE(testsupport::WaitFor([&] { return Query(s, id).state == kComplete; }, 60s, 200ms));
  EXPECT_EQ(testsupport::ReadBytes(s.downloads() / "big.bin"), bytes);

  // The resumed run asked only for ranges, and none from the start of the file: the bytes the
  // resume record held were not fetched again.
  const auto log = nginx.AccessLog();
  ASSERT_GT(log.size(), requestsBefore);
  for (std::size_t i = requestsBefore; i < log.size(); ++i) {
    EXPECT_EQ(log[i].range.rfind("bytes=", 0), 0u) << log[i].range;
    EXPECT_NE(log[i].range.rfind("bytes=0-", 0), 0u) << log[i].range;
  }
}

}  // namespace
}  // namespace zfpstest
