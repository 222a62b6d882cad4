// The client's service connection against a download core that does not answer: creating a task
// gives up within its time-out with the reason, and the background start keeps the service. The
// core is an in-process server registered under the download core's class.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "client/downloads/service_connection.h"
#include "platform/rpc_contract.h"
#include "platform/rpc_registration.h"
#include "platform/rpc_server.h"
#include "service/interfaces.h"
#include "tests/client/downloads/download_fakes.h"
#include "tests/support/sandbox.h"

namespace tunehaul {
namespace {

using namespace std::chrono_literals;
using platform::RpcOut;
using platform::WString;
using downloadtest::Gate;
using zfps::DownCoreMgr;

constexpr char kServerName[] = "TunehaulStalledCore";

// Answers CreateP2SWithoutStart with task 7 once the gate opens, GetTaskInfo once the query
// gate opens; every other method with S_OK.
struct StalledCalls {
  Gate* gate;
  Gate* queryGate;
  void operator()(DownCoreMgr::CreateP2SWithoutStart, const WString&, const WString&,
                  RpcOut<std::int32_t> taskId) {
    gate->Pass();
    taskId.Set(7);
  }
  void operator()(DownCoreMgr::GetTaskInfo, std::int32_t, RpcOut<std::int64_t> size,
                  RpcOut<std::int32_t> state, RpcOut<float> percent, RpcOut<WString> path,
                  RpcOut<std::int32_t> speed) {
    queryGate->Pass();
    size.Set(1000);
    state.Set(0);
    percent.Set(0);
    path.Set(u"/tmp/a.mp3");
    speed.Set(0);
  }
  template <class Method, class... Values>
  void operator()(Method, const Values&...) {}
};

class StalledCore final : public platform::RpcServerObject {
 public:
  StalledCore(Gate& gate, Gate& queryGate) : gate_(gate), queryGate_(queryGate) {}
  platform::HRESULT Invoke(const platform::Guid& iid, std::int32_t dispId,
                           platform::RpcArgs& args) override {
    if (iid != DownCoreMgr::kIid) return platform::E_NOINTERFACE;
    return platform::RpcServe<DownCoreMgr>(dispId, args, StalledCalls{&gate_, &queryGate_});
  }

 private:
  Gate& gate_;
  Gate& queryGate_;
};

class ServiceTimeoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The class is registered with a program that cannot start: the server below must be the
    // one answering.
    platform::RpcAppIdRegistration app{zfps::kAppId, platform::Utf8ToWide(kServerName),
                                       u"stalled-core", {}};
    ASSERT_TRUE(RegisterAppId(app, platform::RegistrationScope::kPerUser).ok());
    platform::RpcClassRegistration reg;
    reg.clsid = DownCoreMgr::kClsid;
    reg.description = u"CATL_DOWNCOREMGR Class";
    reg.progId = u"TunehaulStalledCore.Core.1";
    reg.versionIndependentProgId = u"TunehaulStalledCore.Core";
    reg.executable = "/nonexistent/stalled-core";
    reg.appId = zfps::kAppId;
    ASSERT_TRUE(RegisterClass(reg, platform::RegistrationScope::kPerUser).ok());

    auto folder = platform::RpcServerFolder(kServerName, platform::RpcScope::kUser);
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    platform::RpcServerOptions options;
    options.folder = *folder;
    server_ = std::make_unique<platform::RpcServer>(options);
    server_->AddClass(DownCoreMgr::kClsid,
                      [this](const platform::Guid& iid, const platform::PeerCredentials&,
                             std::unique_ptr<platform::RpcServerObject>& object) {
                        if (iid != DownCoreMgr::kIid) return platform::E_NOINTERFACE;
                        object = std::make_unique<StalledCore>(gate_, queryGate_);
                        return platform::S_OK;
                      });
    ASSERT_TRUE(server_->Start().ok());
    apartment_ = std::thread([this] { server_->RunApartment(); });
  }
  void TearDown() override {
    gate_.Open();
    queryGate_.Open();
    server_->PostQuit();
    if (apartment_.joinable()) apartment_.join();
    server_->Stop();
  }

  testsupport::Sandbox box_;
  Gate gate_;
  Gate queryGate_;
  std::unique_ptr<platform::RpcServer> server_;
  std::thread apartment_;
};

TEST_F(ServiceTimeoutTest, CreatingATaskGivesUpWithItsReasonWhileTheServiceStalls) {
  gate_.Close();
  ServiceConnection service(ServiceConnection::DefaultOptions(), 300ms);
  const auto created = service.CreateTask(u"http://songs.example/a.mp3", u"/tmp");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().hr, platform::RPC_E_TIMEOUT);
  EXPECT_NE(created.error().reason.find("did not create the task within 300 ms"),
            std::string::npos)
      << created.error().reason;

  gate_.Open();
  const auto again = service.CreateTask(u"http://songs.example/a.mp3", u"/tmp");
  ASSERT_TRUE(again) << again.error().reason;
  EXPECT_EQ(again->id, 7);
  ASSERT_TRUE(again->info);
  EXPECT_EQ(again->info->filePath, u"/tmp/a.mp3");
}

// The task was made, but its first progress does not come within the bound: the creation still
// succeeds, without the progress, which the scheduler asks for later.
TEST_F(ServiceTimeoutTest, AStalledFirstQueryLeavesTheCreatedTaskWithoutProgress) {
  queryGate_.Close();
  ServiceConnection service(ServiceConnection::DefaultOptions(), 300ms);
  const auto created = service.CreateTask(u"http://songs.example/a.mp3", u"/tmp");
  ASSERT_TRUE(created) << created.error().reason;
  EXPECT_EQ(created->id, 7);
  EXPECT_FALSE(created->info);
}

TEST_F(ServiceTimeoutTest, TheBackgroundStartKeepsTheService) {
  ServiceConnection service;
  EXPECT_FALSE(service.KeepsService());
  service.StartInBackground();
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!service.KeepsService() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(service.KeepsService());
  // Calls go on as before beside the kept object.
  const auto created = service.CreateTask(u"http://songs.example/a.mp3", u"/tmp");
  ASSERT_TRUE(created) << created.error().reason;
  EXPECT_EQ(created->id, 7);
}

}  // namespace
}  // namespace tunehaul
