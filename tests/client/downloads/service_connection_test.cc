// The service connection against the real ZFPlatformService, registered in a sandbox and started
// by activation, downloading from nginx.
#include "client/downloads/service_connection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client/downloads/download_names.h"
#include "platform/cipherbox.h"
#include "platform/text.h"
#include "service/interfaces.h"
#include "service/names.h"
#include "tests/service/service_fixture.h"
#include "tests/support/sandbox.h"
#include "tests/support/servers.h"

namespace tunehaul {
namespace {

using namespace std::chrono_literals;
using platform::WString;
namespace fs = std::filesystem;

constexpr std::int32_t kServiceStateComplete = 11;

std::string Bytes(size_t n) {
  std::string b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return b;
}

class ServiceConnectionTest : public ::testing::Test {
 protected:
  explicit ServiceConnectionTest(bool registered = true) : s_(registered) {}

  void SetUp() override {
    testsupport::WriteBytes(www() / "song.bin", Bytes(200000));
    testsupport::NginxOptions options;
    options.docRoot = www();
    nginx_ = std::make_unique<testsupport::NginxServer>(options);
    ASSERT_TRUE(nginx_->Start()) << nginx_->log();
  }

  void TearDown() override {
    // One call through the fixture so that it knows the server process and ends it.
    platform::RpcArgs args{platform::RpcArg::In(platform::RpcValue::Long(1)),
                           platform::RpcArg::Out(platform::RpcValue::Long(0))};
    s_.CallMgr(downloads::kDispStartTask, args);
  }

  fs::path www() { return s_.box().root() / "www"; }
  WString Dir() { return platform::FromPath(s_.downloads()); }

  zfpstest::ServiceSandbox s_;
  std::unique_ptr<testsupport::NginxServer> nginx_;
  ServiceConnection service_;
};

TEST(ServiceIdentityTest, MatchesTheServiceClass) {
  EXPECT_EQ(downloads::kDownCoreClsid, zfps::kClsidDownCoreMgr);
  EXPECT_EQ(downloads::kDownCoreIid, zfps::kIidDownCoreMgr);
  EXPECT_EQ(downloads::kDispDeleteTask, zfps::kDeleteTask);
  EXPECT_EQ(downloads::kDispStopTask, zfps::kStopTask);
  EXPECT_EQ(downloads::kDispGetTaskInfo, zfps::kGetTaskInfo);
  EXPECT_EQ(downloads::kDispStartTask, zfps::kStartTask);
  EXPECT_EQ(downloads::kDispCreateP2SWithoutStart, zfps::kCreateP2SWithoutStart);
  EXPECT_EQ(downloads::kDispSetMaxDownSpeed, zfps::kSetMaxDownspeed);
}

TEST_F(ServiceConnectionTest, CreateStartPollDownloadAndDelete) {
  // A plain link with capitals reaches the service in lower case (nginx serves "song.bin").
  const auto link = PrepareServiceLink(platform::Utf8ToWide(nginx_->Url("/SONG.BIN")));
  ASSERT_TRUE(link);
  const std::int32_t id = service_.CreateTask(*link, Dir());
  ASSERT_GE(id, 1);
  EXPECT_EQ(service_.CreateTask(*link, Dir()), id);  // one task per link

  ServiceTaskInfo info;
  ASSERT_TRUE(service_.QueryTask(id, info));
  EXPECT_NE(info.state, kServiceStateComplete);  // created without being started

  EXPECT_EQ(service_.StartTask(id), id);
  ASSERT_TRUE(testsupport::WaitFor(
      [&] { return service_.QueryTask(id, info) && info.state == kServiceStateComplete; }, 30s,
      100ms))
      << "state " << info.state;
  EXPECT_EQ(info.fileSize, 200000);
  EXPECT_FLOAT_EQ(info.percent, 100.0f);
  EXPECT_EQ(platform::ToPath(info.filePath), s_.downloads() / "song.bin");
  EXPECT_EQ(testsupport::ReadBytes(platform::ToPath(info.filePath)), Bytes(200000));

  service_.SetMaxDownSpeed(0);
  service_.StopTask(id);
  service_.DeleteTask(id, true);
  ServiceTaskInfo after{1, 2, 3, u"kept", 4};
  EXPECT_FALSE(service_.QueryTask(id, after));
  EXPECT_EQ(after.filePath, u"kept");
  EXPECT_FALSE(fs::exists(s_.downloads() / "song.bin"));
}

TEST_F(ServiceConnectionTest, ProtectedLinkIsDecodedAndDownloaded) {
  // The catalogue enciphers the whole URL; its letter case must survive (nginx is case-exact).
  testsupport::WriteBytes(www() / "Prot.bin", Bytes(5000));
  const std::string url = nginx_->Url("/Prot.bin");
  std::vector<unsigned char> cipher(url.size() + platform::kCipherMaxGrowth);
  size_t cipherLength = cipher.size();
  ASSERT_TRUE(platform::symmetry_encrypt(reinterpret_cast<const unsigned char*>(url.data()),
                                         url.size(), downloads::kLinkKey, cipher.data(),
                                         &cipherLength));
  const WString stored = platform::Utf8ToWide(
      "ZipFetch://" + platform::Digest2String(cipher.data(), cipherLength) + ":lumadi");

  const auto link = PrepareServiceLink(stored);
  ASSERT_TRUE(link) << link.error().message;
  EXPECT_EQ(*link, platform::Utf8ToWide("zipfetch://" + url));
  const std::int32_t id = service_.CreateTask(*link, Dir());
  ASSERT_GE(id, 1);
  ASSERT_EQ(service_.StartTask(id), id);
  ServiceTaskInfo info;
  ASSERT_TRUE(testsupport::WaitFor(
      [&] { return service_.QueryTask(id, info) && info.state == kServiceStateComplete; }, 30s,
      100ms))
      << "state " << info.state;
  EXPECT_EQ(testsupport::ReadBytes(platform::ToPath(info.filePath)), Bytes(5000));
}

TEST_F(ServiceConnectionTest, UnknownIdsWriteNothing) {
  ServiceTaskInfo info{5, 6, 7, u"untouched", 8};
  EXPECT_FALSE(service_.QueryTask(4711, info));
  EXPECT_FALSE(service_.QueryTask(0, info));
  EXPECT_FALSE(service_.QueryTask(-1, info));
  EXPECT_EQ(info.filePath, u"untouched");
  EXPECT_EQ(info.fileSize, 5);
  EXPECT_EQ(service_.StartTask(4711), -1);
}

class UnregisteredServiceTest : public ServiceConnectionTest {
 protected:
  UnregisteredServiceTest() : ServiceConnectionTest(false) {}
  void TearDown() override {}
};

TEST_F(UnregisteredServiceTest, EveryCallFailsQuietly) {
  EXPECT_EQ(service_.CreateTask(platform::Utf8ToWide(nginx_->Url("/song.bin")), Dir()), -1);
  EXPECT_EQ(service_.StartTask(1), -1);
  ServiceTaskInfo info{5, 6, 7, u"untouched", 8};
  EXPECT_FALSE(service_.QueryTask(1, info));
  EXPECT_EQ(info.filePath, u"untouched");
  service_.StopTask(1);
  service_.DeleteTask(1, true);
  service_.SetMaxDownSpeed(100);
}

}  // namespace
}  // namespace tunehaul
