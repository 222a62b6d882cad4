// The service connection against the real ZFPlatformService, registered in a sandbox and started
// by activation, downloading from nginx.
#include "client/downloads/service_connection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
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

// The state codes QueryTask reports for a failed and a finished task; the waits below poll until
// one of them appears.
constexpr std::int32_t kServiceStateError = 10;
constexpr std::int32_t kServiceStateComplete = 11;

// Fills n bytes with (i * 131 + 7) & 0xFF, so a download can be compared byte for byte with what
// was served. For example, index 0 gives 7, index 1 gives 138 and index 2 gives 269 & 255 = 13.
std::string Bytes(size_t n) {
  std::string b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return b;
}

// Pairs a ServiceConnection with a local web server whose document root is the sandbox's www
// folder, where SetUp places a 200000-byte song.bin.
class ServiceConnectionTest : public ::testing::Test {
 protected:
  // UnregisteredServiceTest passes false through this constructor; every other test uses the
  // default.
  explicit ServiceConnectionTest(bool registered = true) : s_(registered) {}

  // The file is written before the server starts, so the first request finds it; if the server
  // fails to start, the test stops and prints its log.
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
    s_.CallMgr(zfps::DownCoreMgr::StartTask::kDispId, args);
  }

  fs::path www() { return s_.box().root() / "www"; }
  // The download folder in the wide form that CreateTask takes.
  WString Dir() { return platform::FromPath(s_.downloads()); }

  zfpstest::ServiceSandbox s_;
  std::unique_ptr<testsupport::NginxServer> nginx_;
  ServiceConnection service_;
};

TEST_F(ServiceConnectionTest, CreateStartPollDownloadAndDelete) {
  // A plain link with capitals reaches the service in lower case (nginx serves "song.bin").
  const auto link = PrepareServiceLink(platform::Utf8ToWide(nginx_->Url("/SONG.BIN")));
  ASSERT_TRUE(link);
  const auto created = service_.CreateTask(*link, Dir());
  ASSERT_TRUE(created) << created.reason();
  const std::optional<std::int32_t> id = created->id;
  // The tests expect ids from the service to be at least 1, which is why 0 and -1 serve as unknown
  // ids below.
  ASSERT_GE(*id, 1);
  // The first progress comes with the creation: the task exists, not started.
  ASSERT_TRUE(created->info);
  EXPECT_EQ(created->info->state, static_cast<std::int32_t>(zfps::ReportedState::kStopped));
  // A second creation for the same link answers with the id already made rather than a new task.
  EXPECT_EQ(service_.CreateTask(*link, Dir())->id, *id);  // one task per link

  auto info = service_.QueryTask(*id);
  ASSERT_TRUE(info) << info.reason();
  EXPECT_NE(info->state, kServiceStateComplete);  // created without being started

  // StartTask answers with the id of the task it started.
  EXPECT_EQ(*service_.StartTask(*id), *id);
  // Polls every 100 ms for up to 30 s; the lambda leaves the last answer in info, so the checks
  // below see the completed task.
  ASSERT_TRUE(testsupport::WaitFor(
      [&] {
        info = service_.QueryTask(*id);
        return info && info->state == kServiceStateComplete;
      },
      30s, 100ms));
  EXPECT_EQ(info->fileSize, 200000);
  EXPECT_FLOAT_EQ(info->percent, 100.0f);
  // The saved file takes its name from the lower-cased path of the link.
  EXPECT_EQ(platform::ToPath(info->filePath), s_.downloads() / "song.bin");
  EXPECT_EQ(testsupport::ReadBytes(platform::ToPath(info->filePath)), Bytes(200000));
  const auto reason = service_.TaskReason(*id);
  ASSERT_TRUE(reason) << reason.reason();
  // A finished task carries an empty reason text.
  EXPECT_TRUE(reason->empty()) << platform::WideToUtf8(*reason);

  EXPECT_TRUE(service_.SetMaxDownSpeed(0));
  EXPECT_TRUE(service_.StopTask(*id));
  // Passing true also removes the downloaded file, as the exists check at the end confirms.
  EXPECT_TRUE(service_.DeleteTask(*id, true));
  const auto after = service_.QueryTask(*id);
  EXPECT_FALSE(after);
  // After deletion a query fails with S_FALSE and a reason naming the unknown task, not with a
  // connection error.
  EXPECT_EQ(after.hr(), platform::S_FALSE);
  EXPECT_NE(after.reason().find("does not know task"), std::string::npos) << after.reason();
  EXPECT_FALSE(fs::exists(s_.downloads() / "song.bin"));
}

TEST_F(ServiceConnectionTest, ProtectedLinkIsDecodedAndDownloaded) {
  // The catalogue enciphers the whole URL; its letter case must survive (nginx is case-exact).
  testsupport::WriteBytes(www() / "Prot.bin", Bytes(5000));
  const std::string url = nginx_->Url("/Prot.bin");
  // The buffer has room for the URL plus the most the cipher can add; cipherLength goes in as that
  // capacity and comes back as the number of bytes written.
  std::vector<unsigned char> cipher(url.size() + platform::kCipherMaxGrowth);
  size_t cipherLength = cipher.size();
  ASSERT_TRUE(platform::symmetry_encrypt(reinterpret_cast<const unsigned char*>(url.data()),
                                         url.size(), downloads::kLinkKey, cipher.data(),
                                         &cipherLength));
  const WString stored = platform::Utf8ToWide(
      "ZipFetch://" + platform::Digest2String(cipher.data(), cipherLength) + ":lumadi");

  const auto link = PrepareServiceLink(stored);
  ASSERT_TRUE(link) << link.error().message;
  // Preparing the link deciphers the URL with its letter case intact; only the scheme word comes
  // back in lower case.
  EXPECT_EQ(*link, platform::Utf8ToWide("zipfetch://" + url));
  const auto created = service_.CreateTask(*link, Dir());
  ASSERT_TRUE(created) << created.reason();
  const std::optional<std::int32_t> id = created->id;
  ASSERT_EQ(*service_.StartTask(*id), *id);
  // Starts as an error so that the wait's lambda can assign each new answer to it.
  ServiceResult<ServiceTaskInfo> info = ServiceError{};
  ASSERT_TRUE(testsupport::WaitFor(
      [&] {
        info = service_.QueryTask(*id);
        return info && info->state == kServiceStateComplete;
      },
      30s, 100ms));
  EXPECT_EQ(testsupport::ReadBytes(platform::ToPath(info->filePath)), Bytes(5000));
}

// A task whose server answers 404 fails in the service, and the service says why.
TEST_F(ServiceConnectionTest, FailedTaskCarriesTheEnginesReason) {
  const auto created =
      service_.CreateTask(platform::Utf8ToWide(nginx_->Url("/missing.bin")), Dir());
  ASSERT_TRUE(created) << created.reason();
  const std::optional<std::int32_t> id = created->id;
  ASSERT_TRUE(service_.StartTask(*id));
  ASSERT_TRUE(testsupport::WaitFor(
      [&] {
        const auto info = service_.QueryTask(*id);
        return info && info->state == kServiceStateError;
      },
      30s, 100ms));
  const auto reason = service_.TaskReason(*id);
  ASSERT_TRUE(reason) << reason.reason();
  EXPECT_NE(platform::WideToUtf8(*reason).find("404"), std::string::npos)
      << platform::WideToUtf8(*reason);
}

TEST_F(ServiceConnectionTest, UnknownIdsWriteNothing) {
  // 4711 is never created, and 0 and -1 lie below the ids the service hands out.
  for (const std::int32_t id : {4711, 0, -1}) {
    const auto info = service_.QueryTask(id);
    EXPECT_FALSE(info) << id;
    // An unknown id fails with S_FALSE, the same answer a deleted task gives.
    EXPECT_EQ(info.hr(), platform::S_FALSE) << id;
    EXPECT_FALSE(service_.TaskReason(id)) << id;
  }
  const auto started = service_.StartTask(4711);
  EXPECT_FALSE(started);
  // A failed start names the id in its reason.
  EXPECT_NE(started.reason().find("4711"), std::string::npos) << started.reason();
}

// Reuses the base fixture with an unregistered service. TearDown is empty because there is no
// server process to end.
class UnregisteredServiceTest : public ServiceConnectionTest {
 protected:
  UnregisteredServiceTest() : ServiceConnectionTest(false) {}
  void TearDown() override {}
};

// Without a registered service every call fails and says that the service is not reachable,
// with the activation's code.
TEST_F(UnregisteredServiceTest, EveryCallFailsWithTheActivationsReason) {
  const auto created = service_.CreateTask(platform::Utf8ToWide(nginx_->Url("/song.bin")), Dir());
  ASSERT_FALSE(created);
  // The activation's failure code is passed through unchanged as the result's hr.
  EXPECT_EQ(created.hr(), platform::REGDB_E_CLASSNOTREG);
  EXPECT_NE(created.reason().find("not reachable"), std::string::npos) << created.reason();
  EXPECT_NE(created.reason().find("REGDB_E_CLASSNOTREG"), std::string::npos) << created.reason();
  EXPECT_EQ(service_.StartTask(1).hr(), platform::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(service_.QueryTask(1).hr(), platform::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(service_.StopTask(1).hr(), platform::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(service_.DeleteTask(1, true).hr(), platform::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(service_.SetMaxDownSpeed(100).hr(), platform::REGDB_E_CLASSNOTREG);
}

}  // namespace
}  // namespace tunehaul
