// A server that goes away mid-download: the transfer rides out an outage shorter than its retry
// budget and ends with the right bytes; one that stays away longer fails with the reason. While
// the server is away, a retry round is one back-off however many connections failed in it, and
// after a back-off one connection goes first.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/engines/p2sdrv/test_util.h"
#include "tests/support/sandbox.h"
#include "tests/support/servers.h"

namespace {

using namespace std::chrono_literals;
using p2sdrvtest::Info;
using p2sdrvtest::LogText;
using p2sdrvtest::Params;
using p2sdrvtest::Sha256;
using p2sdrvtest::WaitDone;
using testsupport::ReadBytes;
using testsupport::WaitFor;

// A server that hangs: it accepts connections on the port and never answers. Counts the
// connections it holds at once.
class BlackHole {
 public:
  explicit BlackHole(int port) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
             ::listen(listen_, 16) == 0;
    thread_ = std::thread([this] { Run(); });
  }
  ~BlackHole() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listen_);
  }
  BlackHole(const BlackHole&) = delete;
  BlackHole& operator=(const BlackHole&) = delete;

  bool bound() const { return bound_; }
  int accepted() const { return accepted_; }
  int mostAtOnce() const { return mostAtOnce_; }

 private:
  void Run() {
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (int fd : held_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      // A held connection the client closed (it gave up on it) is let go.
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char buf[4096];
        if (::recv(fds[i].fd, buf, sizeof buf, 0) <= 0) {
          ::close(fds[i].fd);
          std::erase(held_, fds[i].fd);
        }
      }
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          held_.push_back(fd);
          ++accepted_;
          mostAtOnce_ = std::max<int>(mostAtOnce_, static_cast<int>(held_.size()));
        }
      }
    }
  }

  int listen_ = -1;
  bool bound_ = false;
  std::vector<int> held_;  // the thread's own
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> mostAtOnce_{0};
  std::thread thread_;
};

class P2sdrvOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    big_ = p2sdrvtest::RandomBytes(20 << 20, 11);
    testsupport::WriteBytes(box_.root() / "www" / "big.bin", big_);
    testsupport::NginxOptions options;
    options.docRoot = box_.root() / "www";
    options.rateLimit = 512 << 10;  // per connection: the download lasts a few seconds
    server_ = std::make_unique<testsupport::NginxServer>(options);
    ASSERT_TRUE(server_->Start()) << server_->log();
  }
  void TearDown() override {
    P2SP::SetRetry(30, 500, -1);
    P2SP::SetRetryBudget(120000);
  }

  // Starts the download and waits until it runs on every connection with data on disk.
  void StartMidDownload(P2SP& engine) {
    params_ = Params(server_->Url("/limited/big.bin"), out_);
    ASSERT_EQ(engine.Start(*params_), 1);
    ASSERT_TRUE(WaitFor(
        [&] {
          const st_TASK_INFO info = Info(engine);
          return info.counters[0] >= 8 && info.downloaded > (1 << 20);
        },
        30s))
        << LogText(engine);
  }

  testsupport::Sandbox box_;
  std::filesystem::path out_ = box_.root() / "out";
  std::string big_;
  std::unique_ptr<testsupport::NginxServer> server_;
  std::unique_ptr<st_TASK_PARAMS> params_;
};

TEST_F(P2sdrvOutage, ServerAwayAFewSecondsCountsOneRoundPerBackOffAndComesBackWhole) {
  // Six rounds: eight connections failing together must not use them up.
  P2SP::SetRetry(2, 300, 6);
  P2SP engine;
  StartMidDownload(engine);
  server_->Stop();
  {
    // The server hangs for two back-offs: after each, one connection tries it.
    BlackHole hole(server_->port());
    ASSERT_TRUE(hole.bound());
    ASSERT_TRUE(WaitFor([&] { return hole.accepted() >= 2; }, 30s)) << LogText(engine);
    EXPECT_EQ(hole.mostAtOnce(), 1);
    EXPECT_EQ(Info(engine).status, kP2SStatusRunning) << LogText(engine);
  }
  // Back on the same port.
  ASSERT_TRUE(server_->Start()) << server_->log();
  const st_TASK_INFO info = WaitDone(engine, 120s);
  const std::string log = LogText(engine);
  ASSERT_EQ(info.status, kP2SStatusFinished) << log;
  EXPECT_EQ(Sha256(ReadBytes(out_ / "big.bin")), Sha256(big_));
  EXPECT_NE(log.find("(same retry round)"), std::string::npos) << log;
}

TEST_F(P2sdrvOutage, ServerAwayPastTheBudgetFailsWithTheReason) {
  P2SP::SetRetry(2, 200, -1);
  P2SP::SetRetryBudget(3000);
  const int rounds = P2SP::GetRetryRounds();
  P2SP engine;
  StartMidDownload(engine);
  server_->Stop();
  const auto gone = std::chrono::steady_clock::now();
  const st_TASK_INFO info = WaitDone(engine, 60s);
  const auto tried = std::chrono::steady_clock::now() - gone;
  const std::string log = LogText(engine);
  ASSERT_EQ(info.status, kP2SStatusFailed) << log;
  EXPECT_GE(tried, 3000ms);  // the whole budget, whatever the jitter
  const std::string gaveUp = "gave up after " + std::to_string(rounds) + " retries over ";
  EXPECT_NE(log.find(gaveUp), std::string::npos) << log;
  EXPECT_NE(log.find(" without reaching the server"), std::string::npos) << log;
  char16_t reason[512];
  ASSERT_GT(engine.GetErrorText(reason, 512), 0);
  EXPECT_NE(platform::WideToUtf8(reason).find(gaveUp), std::string::npos);
  // What arrived is kept for a later start.
  EXPECT_TRUE(std::filesystem::exists(out_ / "big.bin.ztcfg3"));
}

}  // namespace
