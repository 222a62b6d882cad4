// Downloads from real nginx and vsftpd servers on loopback: the files must be byte-identical.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/text.h"
#include "tests/engines/p2sdrv/test_util.h"
#include "tests/support/sandbox.h"
#include "tests/support/servers.h"

namespace {

using p2sdrvtest::Info;
using p2sdrvtest::LogText;
using p2sdrvtest::Params;
using p2sdrvtest::Sha256;
using p2sdrvtest::WaitDone;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

class P2sdrvHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    docs_ = box_.root() / "www";
    out_ = box_.root() / "out";
    big_ = p2sdrvtest::RandomBytes(20 << 20, 1);
    WriteBytes(docs_ / "big.bin", big_);
    WriteBytes(docs_ / "song.mp3", p2sdrvtest::RandomBytes(300000, 2));
    testsupport::NginxOptions options;
    options.docRoot = docs_;
    options.rateLimit = 1 << 20;
    options.redirects = {{"/old.mp3", "/song.mp3"}};
    options.attachments = {{"/cd1", "song.mp3", "attachment; filename=\"../../etc/passwd\""},
                           {"/cd2", "song.mp3", "attachment; filename=\"a/b.mp3\""},
                           {"/cd3", "song.mp3", "attachment; filename*=UTF-8''%E6%AD%8C%0A.mp3"},
                           {"/cd4", "song.mp3", "attachment; filename=\"..\""}};
    server_ = std::make_unique<testsupport::NginxServer>(options);
    ASSERT_TRUE(server_->Start()) << server_->log();
  }

  testsupport::Sandbox box_;
  std::filesystem::path docs_;
  std::filesystem::path out_;
  std::string big_;
  std::unique_ptr<testsupport::NginxServer> server_;
};

TEST_F(P2sdrvHttp, SegmentedDownloadIsByteIdenticalAndCleansUp) {
  auto params = Params(server_->Url("/big.bin"), out_);
  P2SP engine;
  ASSERT_EQ(engine.Start(*params), 1);
  st_TASK_INFO info = WaitDone(engine);
  ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine);
  EXPECT_EQ(p2sdrvtest::InfoName(info), "big.bin");
  EXPECT_EQ(info.fileSize, static_cast<std::int64_t>(big_.size()));
  EXPECT_EQ(info.downloaded, info.fileSize);
  EXPECT_FLOAT_EQ(info.progress, 1.0f);
  EXPECT_EQ(Sha256(ReadBytes(out_ / "big.bin")), Sha256(big_));
  EXPECT_FALSE(std::filesystem::exists(out_ / "big.bin.zt"));
  // The record that says the file is finished stays while the object holds the finish.
  EXPECT_TRUE(std::filesystem::exists(out_ / "big.bin.ztcfg3"));
  // Several ranged requests, none of them for more than a segment, and nothing fetched twice.
  std::int64_t body = 0;
  int ranged = 0;
  // With segments of at most 4 MiB, 20 MiB takes at least 20 / 4 = 5 ranged requests. Their bodies
  // adding up to exactly the file size shows that no byte came twice.
  for (const auto& e : server_->AccessLog()) {
    if (e.uri != "/big.bin") continue;
    EXPECT_EQ(e.status, 206);
    EXPECT_LE(e.bodyBytesSent, 4 << 20);
    body += e.bodyBytesSent;
    ++ranged;
  }
  EXPECT_GE(ranged, 5);
  EXPECT_EQ(body, static_cast<std::int64_t>(big_.size()));
  // GetBlockInfo returns the block size, and 20 MiB / 16384 gives 1280 blocks, each -1 once it is
  // written.
  int blocks[2000];
  int count = 0;
  EXPECT_EQ(engine.GetBlockInfo(blocks, 2000, count), 16384);
  EXPECT_EQ(count, 1280);
  EXPECT_EQ(blocks[0], -1);  // negative: on disk
  EXPECT_EQ(blocks[1279], -1);
  char path[260];
  // CheckFinish answers for a byte range. The first 1000 bytes are on disk and the path is filled
  // in, but a range running 10 bytes past the end does not count as finished.
  EXPECT_TRUE(engine.CheckFinish(0, 1000, path, false));
  EXPECT_EQ(std::string(path), (out_ / "big.bin").string());
  EXPECT_FALSE(engine.CheckFinish(big_.size() - 10, 20, nullptr, false));
  // Delete also removes the resume record that the finished transfer had kept.
  EXPECT_TRUE(engine.Delete());
  EXPECT_FALSE(std::filesystem::exists(out_ / "big.bin.ztcfg3"));
}

// The cases run in order on one folder. The redirect case creates song.mp3 first, which is why the
// zipfetch case must get a numbered name, and the six distinct names give the six files counted at
// the end.
TEST_F(P2sdrvHttp, NamesFromTheServerAreMadeSafe) {
  const std::string song = ReadBytes(docs_ / "song.mp3");
  struct Case {
    std::string link;
    std::string name;
  } cases[] = {
      {server_->Url("/old.mp3"), "song.mp3"},  // redirect: the final URL's name
      {server_->Url("/cd1"), "passwd"},        // no directory parts
      {server_->Url("/cd2"), "b.mp3"},
      {server_->Url("/cd3"), "\xE6\xAD\x8C.mp3"},  // UTF-8 name, control character dropped
      {server_->Url("/cd4"), "cd4"},               // ".." is no name: the URL's
      // A zipfetch link; song.mp3 exists by now, so a numbered name.
      {"zipfetch://" + server_->Url("/noranges/song.mp3"), "song(1).mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    auto params = Params(c.link, out_);
    P2SP engine;
    ASSERT_EQ(engine.Start(*params), 1);
    st_TASK_INFO info = WaitDone(engine);
    ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine);
    EXPECT_EQ(p2sdrvtest::InfoName(info), c.name);
    EXPECT_EQ(Sha256(ReadBytes(out_ / c.name)), Sha256(song));
  }
  // Nothing was written outside the target folder.
  EXPECT_FALSE(std::filesystem::exists(box_.root() / "etc"));
  // Six entries for six cases means no partial data or record file was left beside the finished
  // files.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(out_))
    files.push_back(entry.path().filename().string());
  EXPECT_EQ(files.size(), 6u);
}

// Under /noranges the server serves no ranges, so the engine must take the whole body from a
// single request, and the access log must show exactly one.
TEST_F(P2sdrvHttp, ServerWithoutRangesGivesTheWholeFileOnOneConnection) {
  auto params = Params(server_->Url("/noranges/big.bin"), out_);
  P2SP engine;
  ASSERT_EQ(engine.Start(*params), 1);
  st_TASK_INFO info = WaitDone(engine);
  ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine);
  EXPECT_EQ(Sha256(ReadBytes(out_ / "big.bin")), Sha256(big_));
  int requests = 0;
  for (const auto& e : server_->AccessLog()) requests += e.uri == "/noranges/big.bin";
  EXPECT_EQ(requests, 1);
}

TEST_F(P2sdrvHttp, ExistingFileIsNotOverwritten) {
  WriteBytes(out_ / "song.mp3", "precious");
  auto params = Params(server_->Url("/song.mp3"), out_);
  P2SP engine;
  ASSERT_EQ(engine.Start(*params), 1);
  st_TASK_INFO info = WaitDone(engine);
  ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine);
  EXPECT_EQ(p2sdrvtest::InfoName(info), "song(1).mp3");
  EXPECT_EQ(ReadBytes(out_ / "song.mp3"), "precious");
  EXPECT_EQ(Sha256(ReadBytes(out_ / "song(1).mp3")), Sha256(ReadBytes(docs_ / "song.mp3")));
  // The same object downloading again may replace its own file.
  auto again = Params(server_->Url("/song.mp3"), out_, "song(1).mp3");
  // Starting the same object again, with its own song(1).mp3 as the name, reuses that name instead
  // of moving on to song(2).mp3.
  ASSERT_EQ(engine.Start(*again), 1);
  info = WaitDone(engine);
  ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine);
  EXPECT_EQ(p2sdrvtest::InfoName(info), "song(1).mp3");
  EXPECT_FALSE(std::filesystem::exists(out_ / "song(2).mp3"));
}

TEST_F(P2sdrvHttp, AReservedFileNameIsNeverTaken) {
  // Another task's partial data, whose resume record was lost: not this transfer's to reuse.
  WriteBytes(out_ / "song.mp3.zt", "someone else's partial data");
  // Reserving the path returns 1 and an empty path returns 0. The transfer must then take
  // song(1).mp3, leaving both the reserved name and the leftover .zt data alone.
  ASSERT_EQ(P2SP::ReserveFileName(platform::FromPath(out_ / "song.mp3").c_str()), 1);
  EXPECT_EQ(P2SP::ReserveFileName(u""), 0);
  auto params = Params(server_->Url("/song.mp3"), out_);
  P2SP engine;
  ASSERT_EQ(engine.Start(*params), 1);
  st_TASK_INFO info = WaitDone(engine);
  ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine);
  EXPECT_EQ(p2sdrvtest::InfoName(info), "song(1).mp3");
  EXPECT_EQ(ReadBytes(out_ / "song.mp3.zt"), "someone else's partial data");
  EXPECT_FALSE(std::filesystem::exists(out_ / "song.mp3"));
}

// Start's result is not checked here, because the unterminated case below shows a record can be
// refused at once. Either way the status must end as failed, with a "failed: " log line and error
// text.
TEST_F(P2sdrvHttp, BadLinksFailWithAReason) {
  const std::string links[] = {"zipfetch://gopher://127.0.0.1/x",
                               "gopher://127.0.0.1/x",
                               "zipfetch://",
                               "http://",
                               "not a link",
                               "file:///etc/passwd",
                               server_->Url("/missing.bin")};
  for (const std::string& link : links) {
    SCOPED_TRACE(link);
    auto params = Params(link, out_);
    P2SP engine;
    engine.Start(*params);
    st_TASK_INFO info = WaitDone(engine);
    EXPECT_EQ(info.status, kP2SStatusFailed);
    std::string log = LogText(engine);
    EXPECT_NE(log.find("failed: "), std::string::npos) << log;
    char16_t reason[256];
    EXPECT_GT(engine.GetErrorText(reason, 256), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(out_ / "missing.bin"));

  // A record whose folder text has no terminator is refused, not cut.
  auto unterminated = Params(server_->Url("/song.mp3"), out_);
  // Filling all 260 units with 'a' leaves no terminator anywhere in the folder field.
  std::fill(std::begin(unterminated->targetDir), std::end(unterminated->targetDir), u'a');
  P2SP engine;
  EXPECT_EQ(engine.Start(*unterminated), 0);
  EXPECT_EQ(Info(engine).status, kP2SStatusFailed);
}

// path.substr(1, 2) gives "em" and "no", a separate folder for each run, so the second empty file
// is not renamed to empty(1).bin.
TEST_F(P2sdrvHttp, EmptyFileFinishes) {
  WriteBytes(docs_ / "empty.bin", "");
  for (const std::string path : {"/empty.bin", "/noranges/empty.bin"}) {
    SCOPED_TRACE(path);
    auto params = Params(server_->Url(path), out_ / path.substr(1, 2));
    P2SP engine;
    ASSERT_EQ(engine.Start(*params), 1);
    st_TASK_INFO info = WaitDone(engine);
    ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine);
    EXPECT_EQ(info.fileSize, 0);
    // A zero-length body must finish as it is, without being taken for a failure and retried.
    EXPECT_EQ(LogText(engine).find("retry"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(out_ / path.substr(1, 2) / "empty.bin"));
  }
}

TEST_F(P2sdrvHttp, SpeedLimitsHoldOverTenSeconds) {
  // Per transfer, over 10 s, within 5 %; no connection limit on this path.
  const std::int64_t limit = 1 << 20;
  auto params = Params(server_->Url("/big.bin"), out_);
  P2SP engine;
  engine.LimitDownloadSpeed(static_cast<int>(limit));
  ASSERT_EQ(engine.Start(*params), 1);
  // Timing starts only once bytes flow, so connection setup is not counted against the rate.
  ASSERT_TRUE(testsupport::WaitFor([&] { return Info(engine).downloaded > 0; }));
  auto t0 = std::chrono::steady_clock::now();
  std::int64_t d0 = Info(engine).downloaded;
  // A predicate that never holds turns WaitFor into a ten-second sleep.
  testsupport::WaitFor([] { return false; }, std::chrono::seconds(10),
                       std::chrono::milliseconds(100));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::int64_t d1 = Info(engine).downloaded;
  double rate = static_cast<double>(d1 - d0) / seconds;
  // Never above the limit by more than 5 %; below it only as far as a loaded machine may lag.
  EXPECT_LE(rate, 1.05 * static_cast<double>(limit));
  EXPECT_GE(rate, 0.8 * static_cast<double>(limit));
  EXPECT_LE(Info(engine).downloadRate, 1.1 * static_cast<double>(limit));
  engine.StopSync();
  EXPECT_EQ(Info(engine).status, kP2SStatusStopped);
  // The record of the stopped transfer reads back.
  auto back = std::make_unique<st_TASK_PARAMS>();
  st_TASK_INFO stored{};
  // ParseResume goes by the given name. An unrelated name yields 0, while the temporary name
  // big.bin.zt leads to the stopped transfer's record and yields 1.
  ASSERT_EQ(
      P2SP::ParseResume(platform::Utf8ToWide(out_.string()).c_str(), u"other.bin", *back, stored),
      0);
  ASSERT_EQ(
      P2SP::ParseResume(platform::Utf8ToWide(out_.string()).c_str(), u"big.bin.zt", *back, stored),
      1);
  EXPECT_EQ(stored.fileSize, static_cast<std::int64_t>(big_.size()));
  EXPECT_GT(stored.downloaded, 0);
  EXPECT_EQ(platform::WideToUtf8(back->url), server_->Url("/big.bin"));
  // Both deletions must report success, and after them the partial data file must be gone.
  EXPECT_TRUE(P2SP::DelResumeInfo(*back));
  EXPECT_TRUE(P2SP::DelTempFile(*back));
  EXPECT_FALSE(std::filesystem::exists(out_ / "big.bin.zt"));
}

// The limit set by p2s_p2p_set_max_downspeed covers both engines together. Over the window their
// sum may reach limit × seconds, up to 5 % above it and 20 % below.
TEST_F(P2sdrvHttp, GlobalLimitIsSharedByTransfers) {
  const std::int64_t limit = 2 << 20;
  p2s_p2p_set_max_downspeed(static_cast<int>(limit));
  auto a = Params(server_->Url("/big.bin"), out_ / "a");
  auto b = Params(server_->Url("/big.bin"), out_ / "b");
  P2SP one;
  P2SP two;
  ASSERT_EQ(one.Start(*a), 1);
  ASSERT_EQ(two.Start(*b), 1);
  ASSERT_TRUE(
      testsupport::WaitFor([&] { return Info(one).downloaded > 0 && Info(two).downloaded > 0; }));
  auto t0 = std::chrono::steady_clock::now();
  std::int64_t a0 = Info(one).downloaded;
  std::int64_t b0 = Info(two).downloaded;
  testsupport::WaitFor([] { return false; }, std::chrono::seconds(5),
                       std::chrono::milliseconds(100));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::int64_t gotOne = Info(one).downloaded - a0;
  std::int64_t gotTwo = Info(two).downloaded - b0;
  // Cleared here because the limit applies to every transfer, and leaving it set would slow every
  // later test.
  p2s_p2p_set_max_downspeed(0);
  const double budget = static_cast<double>(limit) * seconds;
  EXPECT_LE(static_cast<double>(gotOne + gotTwo), 1.05 * budget);
  EXPECT_GE(static_cast<double>(gotOne + gotTwo), 0.8 * budget);
  // Neither transfer starves the other.
  EXPECT_GT(static_cast<double>(gotOne), 0.3 * budget);
  EXPECT_GT(static_cast<double>(gotTwo), 0.3 * budget);
}

// The name probe applies the same Content-Disposition handling as a download, and a missing file
// gives a size of -1.
TEST_F(P2sdrvHttp, ProbesNameAndSize) {
  char16_t name[255];
  ASSERT_EQ(P2SP::GetFilenameByURL(platform::Utf8ToWide(server_->Url("/cd2")).c_str(), name, 255),
            1);
  EXPECT_EQ(platform::WideToUtf8(name), "b.mp3");
  EXPECT_EQ(P2SP::GetFilesizeByURL(platform::Utf8ToWide(server_->Url("/big.bin")).c_str()),
            static_cast<std::int64_t>(big_.size()));
  EXPECT_EQ(P2SP::GetFilesizeByURL(platform::Utf8ToWide(server_->Url("/nothing")).c_str()), -1);
}

TEST_F(P2sdrvHttp, ResumesAfterTheProcessIsKilled) {
  // 1 MiB/s per connection: the transfer is still running when the process dies.
  const std::string link = server_->Url("/limited/big.bin");
  // The transfer runs in a separate P2SDRV_FETCH process so it can be killed without a clean stop.
  // _exit(127) ends the child if exec fails.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(P2SDRV_FETCH, P2SDRV_FETCH, link.c_str(), out_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Kill once the record shows a good part of the file.
  bool recorded = testsupport::WaitFor(
      [&] {
        // Polls the record the child writes. Only a record that parses and shows at least 6 MiB
        // downloaded counts.
        auto back = std::make_unique<st_TASK_PARAMS>();
        st_TASK_INFO info{};
        return P2SP::ParseResume(platform::Utf8ToWide(out_.string()).c_str(), u"big.bin", *back,
                                 info) &&
               info.downloaded >= (6 << 20);
      },
      std::chrono::seconds(30), std::chrono::milliseconds(20));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // recorded is asserted only after the child is killed and reaped, so a timeout leaves no process
  // behind.
  ASSERT_TRUE(recorded);
  ASSERT_FALSE(std::filesystem::exists(out_ / "big.bin"));

  auto params = Params(link, out_, "big.bin");
  P2SP engine;
  ASSERT_EQ(engine.Start(*params), 1);
  st_TASK_INFO info = WaitDone(engine);
  ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine);
  EXPECT_EQ(Sha256(ReadBytes(out_ / "big.bin")), Sha256(big_));
  std::int64_t body = 0;
  for (const auto& e : server_->AccessLog())
    body += e.uri == "/limited/big.bin" ? e.bodyBytesSent : 0;
  // Bytes fetched beyond the file size were fetched again after the restart. The two bounds below
  // come to 8 × 4 MiB = 32 MiB and 8 × 1 MiB × 2 + 4 MiB = 20 MiB.
  std::int64_t twice = body - static_cast<std::int64_t>(big_.size());
  std::printf("fetched twice after the kill: %lld bytes\n", static_cast<long long>(twice));
  EXPECT_GE(twice, 0);
  EXPECT_LE(twice, 8 * (4 << 20));                  // at most one segment per connection
  EXPECT_LE(twice, 8 * (1 << 20) * 2 + (4 << 20));  // about a second of eight limited connections
}

// An HTTPS server with a self-signed certificate for 127.0.0.1, serving `data` as /a.bin.
class P2sdrvHttps : public testing::Test {
 protected:
  void SetUp() override {
    data_ = p2sdrvtest::RandomBytes((3 << 20) + 777, 9);
    WriteBytes(box_.root() / "www" / "a.bin", data_);
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        (box_.root() / "key.pem").string() + "' -out '" + cert().string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    testsupport::NginxOptions options;
    options.docRoot = box_.root() / "www";
    options.tlsCertificate = cert();
    options.tlsKey = box_.root() / "key.pem";
    server_ = std::make_unique<testsupport::NginxServer>(options);
    ASSERT_TRUE(server_->Start()) << server_->log();
    ASSERT_EQ(server_->Url("/a.bin").rfind("https://", 0), 0u);
  }
  // The CA bundle is set through a static call, so it is cleared to keep a trusted certificate
  // from reaching the next test.
  void TearDown() override { P2SP::SetCaBundle(nullptr); }
  std::filesystem::path cert() const { return box_.root() / "cert.pem"; }

  testsupport::Sandbox box_;
  std::string data_;
  std::unique_ptr<testsupport::NginxServer> server_;
};

// Without the certificate in the bundle, the transfer must fail with no retry and leave no file
// behind.
TEST_F(P2sdrvHttps, UntrustedCertificateFailsAtOnce) {
  auto params = Params(server_->Url("/a.bin"), box_.root() / "out");
  P2SP engine;
  ASSERT_EQ(engine.Start(*params), 1);
  st_TASK_INFO info = WaitDone(engine);
  EXPECT_EQ(info.status, kP2SStatusFailed);
  std::string log = LogText(engine);
  EXPECT_EQ(log.find("retry"), std::string::npos) << log;  // not worth a retry
  EXPECT_NE(log.find("failed: "), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(box_.root() / "out" / "a.bin"));
}

TEST_F(P2sdrvHttps, TrustedCertificateDownloadsByteIdentical) {
  P2SP::SetCaBundle(platform::FromPath(cert()).c_str());
  auto params = Params(server_->Url("/a.bin"), box_.root() / "out");
  P2SP engine;
  ASSERT_EQ(engine.Start(*params), 1);
  st_TASK_INFO info = WaitDone(engine);
  ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine);
  EXPECT_EQ(ReadBytes(box_.root() / "out" / "a.bin"), data_);
}

TEST(P2sdrvFtp, DownloadIsByteIdentical) {
  testsupport::Sandbox box;
  std::string data = p2sdrvtest::RandomBytes((6 << 20) + 12345, 3);
  WriteBytes(box.root() / "ftp" / "track.bin", data);
  std::filesystem::permissions(box.root() / "ftp", std::filesystem::perms(0755));
  testsupport::FtpServer server(box.root() / "ftp");
  ASSERT_TRUE(server.Start()) << server.log();
  auto params = Params(server.Url("/track.bin"), box.root() / "out");
  P2SP engine;
  ASSERT_EQ(engine.Start(*params), 1);
  st_TASK_INFO info = WaitDone(engine);
  ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine) << server.log();
  EXPECT_EQ(Sha256(ReadBytes(box.root() / "out" / "track.bin")), Sha256(data));
  EXPECT_EQ(P2SP::GetFilesizeByURL(platform::Utf8ToWide(server.Url("/track.bin")).c_str()),
            static_cast<std::int64_t>(data.size()));
  // A missing file fails with a reason.
  auto missing = Params(server.Url("/none.bin"), box.root() / "out");
  // The same engine object is started again, so a finished transfer must not block a new start,
  // and a missing file must end as failed.
  ASSERT_EQ(engine.Start(*missing), 1);
  EXPECT_EQ(WaitDone(engine).status, kP2SStatusFailed);
}

}  // namespace
