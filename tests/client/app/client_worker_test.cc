// The client's background worker against a scripted server standing in for the statistics
// server and the search site: reports go out on its passes, the update notice is asked for once
// per worker, failed or not, and Stop ends it.
#include "client/app/client_worker.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "tests/client/web/scripted_server.h"
#include "tests/support/sandbox.h"

namespace tunehaul {
namespace {

using namespace std::chrono_literals;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;
using testsupport::WaitFor;

class ClientWorkerTest : public ::testing::TestWithParam<bool> {};

TEST_P(ClientWorkerTest, ReportsEveryPassAndTheUpdateNoticeOnce) {
  const bool noticeFails = GetParam();
  ScriptedServer server([noticeFails](const RecordedRequest& request) {
    if (request.Target().rfind("/index2.php", 0) == 0) {
      if (noticeFails) return ScriptedReply{ScriptedServer::Reply(503, "")};
      return ScriptedReply{ScriptedServer::Reply(
          200, R"({"result":{"add_time":"2026-12-01 08:00:00","num":"37"}})")};
    }
    return ScriptedReply{ScriptedServer::Reply(200, "")};
  });
  UsageStats stats(server.WideBaseUrl() + u"/clientaction", {u"2.0.0.0", u"MID", 1, 2});
  stats.Report(u"install");
  stats.Report(u"clickrun");
  std::mutex mutex;
  std::vector<platform::WString> shown;
  auto count = [&](const std::string& prefix) {
    size_t n = 0;
    for (const RecordedRequest& r : server.Requests()) n += r.Target().rfind(prefix, 0) == 0;
    return n;
  };
  {
    ClientWorker worker({stats, [&] { return server.WideBaseUrl(); },
                         [&](platform::WString text) {
                           std::lock_guard guard(mutex);
                           shown.push_back(std::move(text));
                         },
                         20ms});
    ASSERT_TRUE(WaitFor([&] { return count("/clientaction/") == 2; }));
    EXPECT_EQ(server.Requests()[0].Target().rfind("/clientaction/install/", 0), 0u);
    // A report queued later goes out on a later pass.
    stats.Report(u"uninstall");
    ASSERT_TRUE(WaitFor([&] { return count("/clientaction/uninstall/") == 1; }));
    worker.Stop();
  }
  EXPECT_EQ(count("/index2.php"), 1u);
  std::lock_guard guard(mutex);
  if (noticeFails) {
    EXPECT_TRUE(shown.empty());
  } else {
    EXPECT_EQ(shown, std::vector<platform::WString>{u"最近更新：2026-12-01 | 本次更新：37 条"});
  }
}

INSTANTIATE_TEST_SUITE_P(NoticeAnsweredOrNot, ClientWorkerTest, ::testing::Bool());

}  // namespace
}  // namespace tunehaul
