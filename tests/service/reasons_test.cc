// Why a task failed, through the real service: a link or folder the engine refuses still gives a
// task that fails with the reason; a 404, a server that stays away past the retry budget
// (shortened through the service's environment) and a full disk each report theirs through
// ICATL_TASKREASON; running, complete and unknown tasks report none.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/text.h"
#include "service/interfaces.h"
#include "service/names.h"
#include "tests/service/service_fixture.h"
#include "tests/support/servers.h"

namespace zfpstest {
namespace {

using namespace std::chrono_literals;
using platform::RpcArg;
using platform::RpcArgs;
using platform::RpcValue;
using platform::WString;
namespace fs = std::filesystem;

class ServiceReasons : public ServiceWithServer {
 protected:
  void StartNginx() {
    testsupport::WriteBytes(www() / "f.bin", testsupport::RandomBytes(3 << 20, 5));
    StartServer();
  }
  std::int32_t State(std::int32_t id) {
    RpcArgs args = TaskInfoArgs(id);
    EXPECT_EQ(s_.CallMgr(zfps::DownCoreMgr::GetTaskInfo::kDispId, args), platform::S_OK);
    return args[2].value.AsLong();
  }
  // GetTaskReason as the client calls it; nullopt when the reason was left unwritten.
  std::optional<std::string> Reason(std::int32_t id) {
    RpcArgs args{RpcArg::In(RpcValue::Long(id)), RpcArg::Out(RpcValue::Bstr(u"preset"))};
    EXPECT_EQ(s_.Call(zfps::kClsidDownCoreMgr, zfps::kIidTaskReason, zfps::TaskReason::GetTaskReason::kDispId, args),
              platform::S_OK);
    if (!args[1].written) {
      EXPECT_EQ(args[1].value.AsText(), u"preset");
      return std::nullopt;
    }
    return platform::WideToUtf8(args[1].value.AsText());
  }
  bool WaitState(std::int32_t id, std::int32_t state, std::chrono::milliseconds timeout = 20s) {
    return testsupport::WaitFor([&] { return State(id) == state; }, timeout, 100ms);
  }
};

TEST_F(ServiceReasons, RefusedLinksAndFoldersGiveATaskThatFailsWithTheReason) {
  struct Case {
    std::int32_t dispId;
    WString url;
    WString dir;
    std::string reason;
  };
  const Case cases[] = {
      {zfps::DownCoreMgr::CreateP2S::kDispId, u"gopher://x/y", Dir(), "unsupported link"},
      {zfps::DownCoreMgr::CreateAutorunTask::kDispId, u"gopher://x/z", Dir(), "unsupported link"},
      {zfps::DownCoreMgr::CreateP2S::kDispId, u"http://127.0.0.1:9/a.bin", u"relative/folder",
       "the target folder must be an absolute path: relative/folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.url) + " into " + platform::WideToUtf8(c.dir));
    const std::int32_t id = Create(c.dispId, c.url, c.dir);
    ASSERT_GE(id, 1);
    EXPECT_TRUE(WaitState(id, 10));
    const auto reason = Reason(id);
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find(c.reason), std::string::npos) << *reason;
    // The task is stored and found like any other.
    RpcArgs byUrl{RpcArg::In(RpcValue::Bstr(c.url)), RpcArg::Out(RpcValue::Long(-1))};
    ASSERT_EQ(s_.CallMgr(zfps::DownCoreMgr::GetTaskIdByUrl::kDispId, byUrl), platform::S_OK);
    EXPECT_GE(byUrl[1].value.AsLong(), 1);
  }
}

TEST_F(ServiceReasons, NotFoundAndAServerAwayPastTheBudgetEachGiveTheirReason) {
  // The service is started by activation after this, with a budget of two seconds.
  testsupport::ScopedEnv budget(zfps::kRetryBudgetVariable, "2000");
  StartNginx();

  const std::int32_t missing = Create(zfps::DownCoreMgr::CreateP2S::kDispId, Url("/missing.bin"), Dir());
  ASSERT_GE(missing, 1);
  ASSERT_TRUE(WaitState(missing, 10));
  EXPECT_NE(Reason(missing).value_or("").find("HTTP 404"), std::string::npos);

  const std::int32_t done = Create(zfps::DownCoreMgr::CreateP2S::kDispId, Url("/f.bin"), Dir());
  ASSERT_GE(done, 1);
  EXPECT_EQ(Reason(done), "");  // running
  ASSERT_TRUE(WaitState(done, 11));
  EXPECT_EQ(Reason(done), "");  // complete

  // Nothing listens on the port: refused from the first request on.
  const std::string away = "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
  const auto since = std::chrono::steady_clock::now();
  const std::int32_t gone = Create(zfps::DownCoreMgr::CreateP2S::kDispId, platform::Utf8ToWide(away + "/a.bin"), Dir());
  ASSERT_GE(gone, 1);
  ASSERT_TRUE(WaitState(gone, 10, 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - since, 2000ms);  // the whole budget was tried
  const std::string reason = Reason(gone).value_or("");
  EXPECT_NE(reason.find("gave up after "), std::string::npos) << reason;
  EXPECT_NE(reason.find("without reaching the server"), std::string::npos) << reason;

  EXPECT_FALSE(Reason(4242));  // unknown id: nothing written
}

TEST_F(ServiceReasons, AFullDiskStopsTheTaskWithTheReason) {
  const fs::path small = s_.downloads() / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  StartNginx();
  const std::int32_t id = Create(zfps::DownCoreMgr::CreateP2S::kDispId, Url("/f.bin"), platform::FromPath(small));
  ASSERT_GE(id, 1);
  ASSERT_TRUE(WaitState(id, 0));
  EXPECT_EQ(Reason(id).value_or("").rfind("disk full: ", 0), 0u) << Reason(id).value_or("");

  // Stopped on request afterwards: no reason any more.
  RpcArgs stop{RpcArg::In(RpcValue::Long(id))};
  ASSERT_EQ(s_.CallMgr(zfps::DownCoreMgr::StopTask::kDispId, stop), platform::S_OK);
  EXPECT_EQ(Reason(id), "");
}

}  // namespace
}  // namespace zfpstest
