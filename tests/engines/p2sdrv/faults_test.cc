// Servers that misbehave: dropped connections, errors, chunked bodies, stalls, a full disk.
// The result is the right file or a failure with a reason, never a wrong file finished.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <mutex>

#include "platform/text.h"
#include "tests/engines/p2sdrv/fault_server.h"
#include "tests/engines/p2sdrv/test_util.h"
#include "tests/support/sandbox.h"

namespace {

using p2sdrvtest::AnswerRange;
using p2sdrvtest::FaultServer;
using p2sdrvtest::LogText;
using p2sdrvtest::Params;
using p2sdrvtest::WaitDone;
using testsupport::ReadBytes;

// SetUp shortens the engine's retry settings so that failing cases end quickly. TearDown restores
// them, because they are set on the P2SP class, not on one engine, and would otherwise carry into
// later tests.
class P2sdrvFaults : public ::testing::Test {
 protected:
  void SetUp() override { P2SP::SetRetry(2, 20, 4); }
  void TearDown() override {
    P2SP::SetRetry(30, 500, -1);
    P2SP::SetRetryBudget(120000);  // back to the default number of rounds
  }

  testsupport::Sandbox box_;
  // 3 << 20 gives a 3 MiB body.
  std::string body_ = p2sdrvtest::RandomBytes(3 << 20, 7);
};

TEST_F(P2sdrvFaults, ChunkedBodyWithoutLength) {
  FaultServer server([&](int, const std::string&, int fd) {
    // There is no Content-Length, so the engine must learn the size from the chunked framing;
    // every request gets the whole body, whatever range it asks for.
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (std::size_t at = 0; at < body_.size(); at += 100000) {
      std::size_t n = std::min<std::size_t>(100000, body_.size() - at);
      char size[32];
      // Each chunk is its length in hex, CRLF, the data and CRLF. 3145728 bytes at 100000 per
      // chunk make 31 full chunks and a last one of 45728.
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      out += size + body_.substr(at, n) + "\r\n";
    }
    // The zero-length chunk ends the body.
    out += "0\r\n\r\n";
    FaultServer::Send(fd, out);
  });
  auto params = Params(server.Url("/chunked.bin"), box_.root());
  P2SP engine;
  ASSERT_EQ(engine.Start(*params), 1);
  st_TASK_INFO info = WaitDone(engine);
  ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine);
  // fileSize must equal the bytes received, since no header announced it.
  EXPECT_EQ(info.fileSize, static_cast<std::int64_t>(body_.size()));
  EXPECT_EQ(p2sdrvtest::Sha256(ReadBytes(box_.root() / "chunked.bin")), p2sdrvtest::Sha256(body_));
}

// How the server answers request number i; the file must come out right in every case.
struct Script {
  const char* name;
  // Receives the body, the request index and head, and the socket: FaultServer's handler with the
  // body added.
  std::function<void(const std::string& body, int index, const std::string& head, int fd)> answer;
};

// Announces the full requested range as 206 but sends only its first half before the socket
// closes, so the engine sees a short body. A request without Range counts as asking for the whole
// file: for 3 MiB that announces 0-3145727 and sends 1572864 bytes.
void DropHalfway(const std::string& body, const std::string& head, int fd) {
  auto [begin, end] = p2sdrvtest::RequestedRange(head, static_cast<std::int64_t>(body.size()));
  if (begin < 0) {
    begin = 0;
    end = static_cast<std::int64_t>(body.size()) - 1;
  }
  std::string out =
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(begin) + "-" +
      std::to_string(end) + "/" + std::to_string(body.size()) +
      "\r\nContent-Length: " + std::to_string(end - begin + 1) + "\r\n\r\n" +
      body.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>((end - begin + 1) / 2));
  FaultServer::Send(fd, out);
}

TEST_F(P2sdrvFaults, RecoversFromDropsAndServerErrors) {
  const Script scripts[] = {
      {"drops every other answer halfway",
       [](const std::string& body, int i, const std::string& head, int fd) {
         // Odd-numbered requests are cut short and even ones answered in full, so the engine must
         // resume after every drop.
         if (i % 2 == 1)
           DropHalfway(body, head, fd);
         else
           AnswerRange(head, body, fd);
       }},
      {"500 three times, then right",
       [](const std::string& body, int i, const std::string& head, int fd) {
         // Requests 0 to 2 each get a 500 with a body, and the engine must retry past all three.
         if (i < 3)
           FaultServer::Send(fd, "HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\noops");
         else
           AnswerRange(head, body, fd);
       }},
      {"a dropped connection before any answer, then right",
       [](const std::string& body, int i, const std::string& head, int fd) {
         // Requests 0 and 1 get no answer at all: the socket closes right after their head is
         // read.
         if (i > 1) AnswerRange(head, body, fd);
       }},
  };
  // Each script gets its own server and a folder named after it, so one case's files cannot
  // satisfy another.
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    FaultServer server(
        [&](int i, const std::string& head, int fd) { script.answer(body_, i, head, fd); });
    auto dir = box_.root() / script.name;
    auto params = Params(server.Url("/f.bin"), dir);
    P2SP engine;
    ASSERT_EQ(engine.Start(*params), 1);
    st_TASK_INFO info = WaitDone(engine);
    ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine);
    // The file is compared with the body by SHA-256, so a single misplaced byte fails.
    EXPECT_EQ(p2sdrvtest::Sha256(ReadBytes(dir / "f.bin")), p2sdrvtest::Sha256(body_));
  }
}

TEST_F(P2sdrvFaults, GivesUpWithAReasonAndNeverFinishesAWrongFile) {
  const Script scripts[] = {
      {"always 500",
       [](const std::string&, int, const std::string&, int fd) {
         // Every answer is a 503 with an empty body.
         FaultServer::Send(fd, "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n");
       }},
      {"always short of its Content-Length",
       [](const std::string& body, int, const std::string& head, int fd) {
         // Every answer stops at half the range it announces, so no retry ever completes the file.
         DropHalfway(body, head, fd);
       }},
      {"stalls after the headers",
       [](const std::string& body, int, const std::string&, int fd) {
         // Sends the headers of a full-length 200 and only the first 1000 bytes.
         FaultServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\n\r\n" + body.substr(0, 1000));
         // The server hangs past the engine's stall time-out: the fault under test.
         std::this_thread::sleep_for(std::chrono::milliseconds(2500));
       }},
      {"a range answered with the wrong bytes' range",
       [](const std::string& body, int, const std::string&, int fd) {
         // Whatever was asked, the answer claims bytes 5-9; taking them for the requested range
         // would write them at the wrong offset.
         FaultServer::Send(fd, "HTTP/1.1 206 Partial\r\nContent-Range: bytes 5-9/" +
                                   std::to_string(body.size()) + "\r\nContent-Length: 5\r\n\r\n" +
                                   body.substr(5, 5));
       }},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    FaultServer server(
        [&](int i, const std::string& head, int fd) { script.answer(body_, i, head, fd); });
    auto dir = box_.root() / script.name;
    auto params = Params(server.Url("/f.bin"), dir);
    P2SP engine;
    ASSERT_EQ(engine.Start(*params), 1);
    // A longer wait, since failing takes every retry round with its delays.
    st_TASK_INFO info = WaitDone(engine, std::chrono::seconds(90));
    EXPECT_EQ(info.status, kP2SStatusFailed);
    std::string log = LogText(engine);
    // The log must give a reason after 'failed: '.
    EXPECT_NE(log.find("failed: "), std::string::npos) << log;
    // No file may appear under the final name, neither a partial one nor a wrong one.
    EXPECT_FALSE(std::filesystem::exists(dir / "f.bin"));
  }
}

TEST_F(P2sdrvFaults, RemoteFileChangedRestartsCleanly) {
  std::string second = p2sdrvtest::RandomBytes(body_.size(), 8);
  std::atomic<bool> changed{false};
  FaultServer server([&](int, const std::string& head, int fd) {
    // ETag tells the versions apart; the first run is stopped partway.
    const std::string& body = changed ? second : body_;
    auto [begin, end] = p2sdrvtest::RequestedRange(head, static_cast<std::int64_t>(body.size()));
    // The ETag switches with changed, so the second engine sees a tag different from the one the
    // first run recorded.
    std::string tag = changed ? "\"v2\"" : "\"v1\"";
    std::string part =
        body.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin + 1));
    FaultServer::Send(fd, "HTTP/1.1 206 Partial\r\nETag: " + tag + "\r\nContent-Range: bytes " +
                              std::to_string(begin) + "-" + std::to_string(end) + "/" +
                              std::to_string(body.size()) +
                              "\r\nContent-Length: " + std::to_string(part.size()) + "\r\n\r\n");
    // Sending in 64 KiB pieces lets the pause below apply between pieces instead of once per
    // answer.
    for (std::size_t at = 0; at < part.size(); at += 65536) {
      FaultServer::Send(fd, part.substr(at, 65536));
      // A slow first version, so that the test stops its download partway.
      if (!changed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto params = Params(server.Url("/f.bin"), box_.root());
  {
    // The inner scope destroys the first engine before the server switches versions and a second
    // engine takes the same folder.
    P2SP engine;
    ASSERT_EQ(engine.Start(*params), 1);
    // Once the resume record exists, part of the first version is on disk, and StopSync stops the
    // engine mid-transfer.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return std::filesystem::exists(box_.root() / "f.bin.ztcfg3"); }));
    engine.StopSync();
  }
  changed = true;
  P2SP engine;
  ASSERT_EQ(engine.Start(*params), 1);
  st_TASK_INFO info = WaitDone(engine);
  ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine);
  // Only the second version may come out; keeping the first run's bytes would give a mix of both.
  EXPECT_EQ(p2sdrvtest::Sha256(ReadBytes(box_.root() / "f.bin")), p2sdrvtest::Sha256(second));
}

TEST_F(P2sdrvFaults, OnlyTheRecordsRangesAreTrusted) {
  // A data file of full length holds garbage; only its first MiB is claimed by a record.
  std::mutex mutex;
  // Requested ranges, guarded by the mutex because the server thread appends while the test thread
  // reads them at the end.
  std::vector<std::string> ranges;
  FaultServer server([&](int, const std::string& head, int fd) {
    auto [begin, end] = p2sdrvtest::RequestedRange(head, static_cast<std::int64_t>(body_.size()));
    {
      std::lock_guard lock(mutex);
      ranges.push_back(std::to_string(begin) + "-" + std::to_string(end));
    }
    AnswerRange(head, body_, fd);
  });
  const std::string url = server.Url("/f.bin");
  // The data file has the full length; its first MiB matches the body and the rest is 'x' bytes.
  std::string data = body_.substr(0, 1 << 20) + std::string(body_.size() - (1 << 20), 'x');
  testsupport::WriteBytes(box_.root() / "f.bin.zt", data);
  // A hand-written record in the engine's form: header line, URL, referer, folder, name, size,
  // empty ETag and modified time, and the ranges it claims.
  testsupport::WriteBytes(box_.root() / "f.bin.ztcfg3",
                          "ztcfg3 1\nurl=" + url + "\nreferer=\ndir=" + box_.root().string() +
                              "\nname=f.bin\nsize=" + std::to_string(body_.size()) +
                              "\netag=\nmodified=\nranges=0-1048576\n");
  auto params = Params(url, box_.root(), "f.bin");
  P2SP engine;
  ASSERT_EQ(engine.Start(*params), 1);
  st_TASK_INFO info = WaitDone(engine);
  ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine);
  EXPECT_EQ(p2sdrvtest::Sha256(ReadBytes(box_.root() / "f.bin")), p2sdrvtest::Sha256(body_));
  {
    std::lock_guard lock(mutex);
    // rfind at position 0 tests for a prefix: no request may start at byte 0, because the record
    // already claims that part, while the 'x' bytes must still be fetched.
    for (const std::string& r : ranges) EXPECT_NE(r.rfind("0-", 0), 0u) << "fetched again: " << r;
  }

  // Without a record, a complete-looking data file of the task's stored name proves nothing
  // either: it is downloaded again in place.
  std::filesystem::create_directories(box_.root() / "again");
  // A full-length data file of 'y' bytes with no record beside it.
  testsupport::WriteBytes(box_.root() / "again" / "f.bin.zt", std::string(body_.size(), 'y'));
  auto second = Params(url, box_.root() / "again", "f.bin");
  P2SP other;
  ASSERT_EQ(other.Start(*second), 1);
  ASSERT_EQ(WaitDone(other).status, kP2SStatusFinished) << LogText(other);
  EXPECT_EQ(p2sdrvtest::Sha256(ReadBytes(box_.root() / "again" / "f.bin")),
            p2sdrvtest::Sha256(body_));
}

TEST_F(P2sdrvFaults, FullDiskStopsAndAStartLaterResumes) {
  auto mountPoint = box_.root() / "small";
  std::filesystem::create_directories(mountPoint);
  // A 2 MiB tmpfs cannot hold the 3 MiB file. Mounting needs privileges, so the test is skipped
  // where the mount fails.
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs";
  struct Unmount {
    std::filesystem::path path;
    // MNT_DETACH unmounts lazily, so the mount goes on every exit path, ASSERT failures included,
    // even if something still holds it open.
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  std::atomic<std::int64_t> served{0};
  FaultServer server([&](int, const std::string& head, int fd) {
    auto [begin, end] = p2sdrvtest::RequestedRange(head, static_cast<std::int64_t>(body_.size()));
    // Counts the bytes served, the whole body for a request without Range.
    served += begin < 0 ? static_cast<std::int64_t>(body_.size()) : end - begin + 1;
    AnswerRange(head, body_, fd);
  });
  auto params = Params(server.Url("/f.bin"), mountPoint);
  P2SP engine;
  ASSERT_EQ(engine.Start(*params), 1);
  st_TASK_INFO info = WaitDone(engine);
  // A full disk stops the task instead of failing it, so the transfer can be resumed.
  ASSERT_EQ(info.status, kP2SStatusStopped) << LogText(engine);
  EXPECT_NE(LogText(engine).find("disk full"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(mountPoint / "f.bin"));
  // The record was saved despite the full disk and claims most of what was written.
  auto back = std::make_unique<st_TASK_PARAMS>();
  st_TASK_INFO stored{};
  // ParseResume reads the record back by folder and name; stored.downloaded is what the record
  // claims.
  ASSERT_EQ(
      P2SP::ParseResume(platform::Utf8ToWide(mountPoint.string()).c_str(), u"f.bin", *back, stored),
      1);
  // More than 1 MiB of the 2 MiB space must be claimed.
  EXPECT_GT(stored.downloaded, 1 << 20);
  // Space returns: the transfer resumes and ends with the right bytes, fetching only the rest.
  ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT, "size=16m"), 0);
  served = 0;
  ASSERT_EQ(engine.Start(*params), 1);
  info = WaitDone(engine);
  ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine);
  // At most the missing bytes plus 1 MiB may be fetched again: with 1.5 MiB claimed of 3 MiB, no
  // more than 2.5 MiB may be served.
  EXPECT_LE(served.load(), static_cast<std::int64_t>(body_.size()) - stored.downloaded + (1 << 20));
  EXPECT_EQ(p2sdrvtest::Sha256(ReadBytes(mountPoint / "f.bin")), p2sdrvtest::Sha256(body_));
}

}  // namespace
