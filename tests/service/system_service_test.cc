// The system service (root, socket open to its group) works for each other user as that user: a
// client running as an unprivileged user of the group cannot have it write where the user may
// not, its downloads are the user's files, and it does not see or take over another user's tasks.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <functional>

#include "p2sdrv/p2sdrv.h"
#include "platform/rpc_client.h"
#include "platform/text.h"
#include "service/base64.h"
#include "service/interfaces.h"
#include "service/names.h"
#include "tests/service/service_fixture.h"
#include "tests/support/servers.h"

extern char** environ;

namespace zfpstest {
namespace {

using namespace std::chrono_literals;
using platform::RpcArg;
using platform::RpcArgs;
using platform::RpcValue;
using platform::WString;
namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;
constexpr auto kStateComplete = static_cast<std::int32_t>(zfps::ReportedState::kComplete);
constexpr const char* kClientGroup = "users";  // the service's group in this test

uid_t OwnerOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Calls on one object of the service, as any client of the socket does.
struct Client {
  fs::path socket;

  platform::HRESULT Call(const platform::Guid& clsid, const platform::Guid& iid,
                         std::int32_t dispId, RpcArgs& args) const {
    platform::RpcActivationOptions options;
    options.callTimeout = 30s;
    auto object = platform::RpcObject::Create(socket, clsid, iid, options);
    if (!object) return object.error().code;
    return object->Call(dispId, args);
  }
  // CreateP2S: the HRESULT and the id (-1 when none was written).
  std::pair<platform::HRESULT, std::int32_t> Create(const WString& url, const fs::path& dir) const {
    RpcArgs args = CreateTaskArgs(url, platform::FromPath(dir));
    const platform::HRESULT hr = Call(zfps::kClsidDownCoreMgr, zfps::kIidDownCoreMgr,
                                      zfps::DownCoreMgr::CreateP2S::kDispId, args);
    return {hr, args[2].value.AsLong()};
  }
  std::int32_t State(std::int32_t id) const {
    RpcArgs args = TaskInfoArgs(id);
    Call(zfps::kClsidDownCoreMgr, zfps::kIidDownCoreMgr, zfps::DownCoreMgr::GetTaskInfo::kDispId, args);
    return args[2].value.AsLong();
  }
  bool WaitComplete(std::int32_t id) const {
    return testsupport::WaitFor([&] { return State(id) == kStateComplete; }, 20s, 50ms);
  }
  // IATL_P4S Start of a transfer into `dir`: the transfer id, 0 when refused.
  std::int32_t StartTransfer(const WString& url, const fs::path& dir) const {
    st_TASK_PARAMS params;
    std::memset(&params, 0, sizeof params);
    std::copy(url.begin(), url.end(), params.url);
    const WString folder = platform::FromPath(dir);
    std::copy(folder.begin(), folder.end(), params.targetDir);
    params.mode = 5;
    params.enable_p2s = 1;
    params.enable_resume = 1;
    const std::string bytes(reinterpret_cast<const char*>(&params), sizeof params);
    RpcArgs args{RpcArg::In(RpcValue::Bstr(platform::AnsiToWide(zfps::EncodeBase64Lines(bytes)))),
                 RpcArg::Out(RpcValue::Long(-1))};
    Call(zfps::kClsidP4S, zfps::kIidP4S, zfps::P4S::Start::kDispId, args);
    return args[1].value.AsLong();
  }
};

class SystemService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the system service runs as root";
    const struct group* g = ::getgrnam(kClientGroup);
    if (g == nullptr) GTEST_SKIP() << "no group " << kClientGroup;
    group_ = g->gr_gid;
    // Every folder on the way is one the unprivileged user may enter.
    ::chmod(box().root().c_str(), 0755);
    testsupport::WriteBytes(www() / "song.bin", song_);
    testsupport::WriteBytes(www() / "root.bin", std::string(3000, 'r'));
    testsupport::NginxOptions options;
    options.docRoot = www();
    nginx_ = std::make_unique<testsupport::NginxServer>(options);
    ASSERT_TRUE(nginx_->Start()) << nginx_->log();

    fs::create_directories(sysrun_);
    ::chmod(sysrun_.c_str(), 0755);
    runDir_ = std::make_unique<testsupport::ScopedEnv>("TUNEHAUL_SYSTEM_RUNTIME_DIR",
                                                       sysrun_.string());
    invocation_ = std::make_unique<testsupport::ScopedEnv>("INVOCATION_ID", "0123456789abcdef");
    groupEnv_ = std::make_unique<testsupport::ScopedEnv>(zfps::kServiceGroupVariable, kClientGroup);
    ASSERT_EQ(s_.RunService({"-Service"}).exitCode, 0);
    const std::string exe = ZFPS_SERVICE_PATH;
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    ASSERT_EQ(::posix_spawn(&service_, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return fs::exists(client_.socket); }));
  }

  void TearDown() override {
    if (service_ > 0) {
      ::kill(service_, SIGTERM);
      int status = 0;
      ::waitpid(service_, &status, 0);
    }
  }

  testsupport::Sandbox& box() { return s_.box(); }
  fs::path www() { return box().root() / "www"; }
  WString Url(const std::string& path) { return platform::Utf8ToWide(nginx_->Url(path)); }

  // Runs `work` in a forked child that is the unprivileged user with the service's group added;
  // what it reports comes back as "key=value" lines.
  std::map<std::string, std::string> AsUser(
      const std::function<void(std::ostringstream&)>& work) {
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipeFds[0]);
      const gid_t groups[] = {group_};
      if (::setgroups(1, groups) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) _exit(2);
      std::ostringstream out;
      work(out);
      const std::string text = out.str();
      if (::write(pipeFds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        _exit(3);
      _exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    std::map<std::string, std::string> results;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) results[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return results;
  }

  ServiceSandbox s_{/*registered=*/false};
  std::unique_ptr<testsupport::NginxServer> nginx_;
  const std::string song_ = std::string(200'000, 's') + "end";
  fs::path sysrun_ = box().root() / "sysrun";
  Client client_{sysrun_ / zfps::kServiceName / "rpc.sock"};
  gid_t group_ = 0;
  pid_t service_ = 0;
  std::unique_ptr<testsupport::ScopedEnv> runDir_, invocation_, groupEnv_;
};

TEST_F(SystemService, AUserOfTheGroupCannotHaveItWriteWhereTheUserMayNot) {
  // A root-owned folder, and one holding a root-owned file the download would be named after
  // (writable by anyone, so only the folder's own rights keep it).
  const fs::path rootDir = box().root() / "root-owned";
  const fs::path fileDir = box().root() / "root-file";
  fs::create_directories(rootDir);
  fs::create_directories(fileDir);
  ::chmod(rootDir.c_str(), 0755);
  ::chmod(fileDir.c_str(), 0755);
  testsupport::WriteBytes(fileDir / "song.bin", "root's own");
  ::chmod((fileDir / "song.bin").c_str(), 0666);
  // The user's own folder.
  const fs::path own = box().root() / "own";
  fs::create_directories(own);
  ::chown(own.c_str(), kUser, kUser);

  const auto r = AsUser([&](std::ostringstream& out) {
    const auto [intoHr, intoId] = client_.Create(Url("/song.bin"), rootDir);
    out << "into_hr=" << intoHr << "\ninto_id=" << intoId << "\n";
    const auto [overHr, overId] = client_.Create(Url("/song.bin"), fileDir);
    out << "over_hr=" << overHr << "\nover_id=" << overId << "\n";
    out << "transfer=" << client_.StartTransfer(Url("/song.bin"), rootDir / "sub") << "\n";
  });
  EXPECT_EQ(r.at("into_hr"), std::to_string(platform::E_ACCESSDENIED));
  EXPECT_EQ(r.at("into_id"), "-1");
  EXPECT_EQ(r.at("over_hr"), std::to_string(platform::E_ACCESSDENIED));
  EXPECT_EQ(r.at("over_id"), "-1");
  EXPECT_EQ(r.at("transfer"), "0");
  // Nothing was written (no task or transfer was made that could write later).
  EXPECT_TRUE(Entries(rootDir).empty());
  EXPECT_EQ(Entries(fileDir), std::vector<std::string>{"song.bin"});
  EXPECT_EQ(testsupport::ReadBytes(fileDir / "song.bin"), "root's own");

  // Where the user may write, the download is made, and its files are the user's.
  const auto mine = AsUser([&](std::ostringstream& out) {
    const auto [hr, id] = client_.Create(Url("/song.bin"), own / "new");
    out << "hr=" << hr << "\nid=" << id << "\ncomplete=" << client_.WaitComplete(id) << "\n";
  });
  EXPECT_EQ(mine.at("hr"), "0");
  EXPECT_EQ(mine.at("complete"), "1");
  EXPECT_EQ(testsupport::ReadBytes(own / "new" / "song.bin"), song_);
  EXPECT_EQ(OwnerOf(own / "new"), kUser);
  EXPECT_EQ(OwnerOf(own / "new" / "song.bin"), kUser);
  EXPECT_EQ(Entries(own / "new"), std::vector<std::string>{"song.bin"});
  // The owner is stored with the task, for the next start of the service.
  const std::string database = testsupport::ReadBytes(s_.stateDir() / "database.ini");
  EXPECT_NE(database.find("OwnerUid=65534"), std::string::npos) << database;
}

TEST_F(SystemService, AUserDoesNotSeeOrTakeOverAnotherUsersTask) {
  const fs::path rootDl = box().root() / "root-downloads";
  const auto [hr, rootTask] = client_.Create(Url("/root.bin"), rootDl);
  ASSERT_EQ(hr, platform::S_OK);
  ASSERT_TRUE(client_.WaitComplete(rootTask));
  EXPECT_EQ(OwnerOf(rootDl / "root.bin"), 0u);  // root's own task works as root

  const fs::path own = box().root() / "own";
  fs::create_directories(own);
  ::chown(own.c_str(), kUser, kUser);
  const auto r = AsUser([&](std::ostringstream& out) {
    out << "state=" << client_.State(rootTask) << "\n";
    const auto [takeHr, takeId] = client_.Create(Url("/root.bin"), own);
    out << "take_hr=" << takeHr << "\ntake_id=" << takeId << "\n";
  });
  EXPECT_EQ(r.at("state"), "-1");  // not there, to this user
  EXPECT_EQ(r.at("take_hr"), std::to_string(platform::E_ACCESSDENIED));
  EXPECT_EQ(r.at("take_id"), "-1");
  EXPECT_TRUE(Entries(own).empty());
  EXPECT_EQ(client_.State(rootTask), kStateComplete);  // still root's
}

}  // namespace
}  // namespace zfpstest
