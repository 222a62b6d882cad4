// Song files (byte ranges, letter case, plain and protected links) and the fault switches of the
// reference server, against the real executable.
#include <gtest/gtest.h>
#include <httplib.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/cipherbox.h"
#include "tests/support/sandbox.h"
#include "tests/tools/songlib-server/server_process.h"
#include "tests/tools/songlib-server/test_helpers.h"
#include "tools/songlib-server/catalog.h"
#include "tools/songlib-server/constants.h"

namespace songlibtest {
namespace {

using Clock = std::chrono::steady_clock;

// Same setup as the exchanges tests: a fresh default server per test, with clients that send
// targets unescaped.
class FilesFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << "the server did not start";
    web_.set_url_encode(false);
    download_.set_url_encode(false);
  }

  // The catalogue's reply for song `id` (from 1), read as the client reads it.
  Json::Value SongEntry(int id) {
    // n=1 with p=id makes page `id` hold exactly song `id`, because the search returns songs in
    // catalogue order with ids counted from 1.
    auto reply = web_.Get(("/index.php?q=&f=1&n=1&l=&s=&p=" + std::to_string(id)).c_str());
    EXPECT_TRUE(reply);
    // With no reply or an unparsable one, a null value is returned, so the caller's lookups read
    // empty strings.
    std::optional<Json::Value> json = reply ? ParseLikeClient(reply->body) : std::nullopt;
    return json ? (*json)["result"][0] : Json::Value();
  }
  // The first song with a plain link, and its path on the download server.
  const songlib::Song& Plain() const {
    // Returns the first song without a protected link; if there were none, the front song is used
    // and PlainPath's prefix check fails.
    for (const songlib::Song& song : catalog_.songs()) {
      if (!song.protectedLink) return song;
    }
    return catalog_.songs().front();
  }
  // The path is taken from the server's own search reply rather than built locally, so the link
  // format gets tested as well.
  std::string PlainPath() {
    const std::string url = SongEntry(Plain().id)["file_url"].asString();
    EXPECT_EQ(url.rfind(server_.downloadBase() + "/songs/", 0), 0u) << url;
    return PathOfUrl(url);
  }
  // Every control command goes through the web listener and is expected to answer 200.
  std::string Control(const std::string& command) {
    auto reply = web_.Get(("/_control/" + command).c_str());
    EXPECT_TRUE(reply && reply->status == 200) << command;
    return reply ? reply->body : "";
  }
  // "Connection: close" makes the server end the connection after its reply; `extra` must supply
  // whole header lines that end in CRLF.
  std::string RawGet(int port, const std::string& path, const std::string& extra = "") {
    return RawExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
                                 "Connection: close\r\n\r\n");
  }

  // Built before the clients, which are initialised from its bases.
  ServerProcess server_;
  httplib::Client web_{server_.webBase()};
  httplib::Client download_{server_.downloadBase()};
  songlib::Catalog catalog_{songlib::kDefaultSeed, songlib::kDefaultSongCount, 1};
};

TEST_F(FilesFaultsTest, SongFilesMatchTheGeneratorWholeAndInRanges) {
  const songlib::Song& song = Plain();
  const std::string path = PlainPath();
  const std::uint64_t seed = songlib::kDefaultSeed;
  auto whole = download_.Get(path.c_str());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body.size(), song.fileSize);
  // SongBytes(seed, id, from, count) regenerates the expected bytes; hashes are compared to keep
  // failure messages short.
  EXPECT_EQ(Sha256(whole->body), Sha256(SongBytes(seed, song.id, 0, song.fileSize)));

  const std::uint64_t size = song.fileSize;
  struct Case {
    std::string range;
    int status;
    std::uint64_t from, count;
  };
  // For example, "bytes=-64" is the last 64 bytes, so from = size-64, and an end past the file is
  // clamped, giving 10 bytes from size-10.
  const Case cases[] = {
      {"bytes=100-199", 206, 100, 100},
      {"bytes=" + std::to_string(size - 50) + "-", 206, size - 50, 50},
      {"bytes=-64", 206, size - 64, 64},
      {"bytes=" + std::to_string(size - 10) + "-" + std::to_string(size + 500), 206, size - 10, 10},
      {"bytes=0-0", 206, 0, 1},
      {"bytes=0-9,20-29", 200, 0, size},  // several ranges: the whole file
  };
  for (const Case& c : cases) {
    auto reply = download_.Get(path.c_str(), {{"Range", c.range}});
    ASSERT_TRUE(reply) << c.range;
    EXPECT_EQ(reply->status, c.status) << c.range;
    EXPECT_EQ(reply->body, SongBytes(seed, song.id, c.from, c.count)) << c.range;
    if (c.status == 206) {
      // The last byte is from+count-1; for bytes=100-199 the header is "bytes 100-199/size".
      EXPECT_EQ(reply->get_header_value("Content-Range"), "bytes " + std::to_string(c.from) + "-" +
                                                              std::to_string(c.from + c.count - 1) +
                                                              "/" + std::to_string(size));
    }
  }
  // A start equal to the size is one byte past the end, and a zero-length suffix selects nothing,
  // so both are unsatisfiable.
  for (const std::string& range :
       {"bytes=" + std::to_string(size) + "-", std::string("bytes=-0")}) {
    auto reply = download_.Get(path.c_str(), {{"Range", range}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 416) << range;
    EXPECT_EQ(reply->get_header_value("Content-Range"), "bytes */" + std::to_string(size));
  }
  // HEAD gives the full length without sending the body.
  auto head = download_.Head(path.c_str());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(size));
  EXPECT_EQ(download_.Get("/songs/English/none.mkv")->status, 404);
}

TEST_F(FilesFaultsTest, PlainLinksAreFoundWhateverTheLetterCase) {
  const std::string path = PlainPath();
  std::string lower = path, upper = path;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Without any uppercase letter in the path, the lowercase variant would equal the original and
  // prove nothing.
  ASSERT_NE(lower, path);
  const std::string expected =
      Sha256(SongBytes(songlib::kDefaultSeed, Plain().id, 0, Plain().fileSize));
  for (const std::string& variant : {path, lower, upper}) {
    auto reply = download_.Get(variant.c_str());
    ASSERT_TRUE(reply) << variant;
    EXPECT_EQ(reply->status, 200) << variant;
    EXPECT_EQ(Sha256(reply->body), expected) << variant;
  }
  // The web listener serves the files too.
  EXPECT_EQ(web_.Get(lower.c_str())->status, 200);
}

TEST_F(FilesFaultsTest, ProtectedLinksDecodeWithTheClientKeyToADownloadableUrl) {
  std::vector<int> ids;
  for (const songlib::Song& song : catalog_.songs()) {
    // The first three songs with protected links are used, in catalogue order.
    if (song.protectedLink && ids.size() < 3) ids.push_back(song.id);
  }
  ASSERT_EQ(ids.size(), 3u);
  for (int id : ids) {
    const std::string link = SongEntry(id)["file_url"].asString();
    ASSERT_EQ(link.rfind("zipfetch://", 0), 0u) << link;
    const std::size_t end = link.find(":lumadi");
    // The 7-character ":lumadi" must close the link, with nothing after it.
    ASSERT_EQ(end, link.size() - 7) << link;
    const std::string hex = link.substr(11, end - 11);
    // Only digits and uppercase A to F are allowed, two hex characters per byte of ciphertext.
    for (char c : hex) ASSERT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << hex;
    std::string cipher(hex.size() / 2, '\0');
    // String2Digest returns how many bytes it wrote, which must be exactly half the hex length.
    ASSERT_EQ(platform::String2Digest(hex, reinterpret_cast<unsigned char*>(cipher.data()),
                                      cipher.size()),
              static_cast<int>(cipher.size()));
    std::string plain(cipher.size(), '\0');
    size_t plainLen = plain.size();
    // plainLen goes in as the buffer size and comes back as the decrypted length, used for the
    // resize below.
    ASSERT_TRUE(platform::symmetry_decrypt(
        reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size(), "qizoqizofenafena",
        reinterpret_cast<unsigned char*>(plain.data()), &plainLen));
    plain.resize(plainLen);
    ASSERT_EQ(plain.rfind(server_.downloadBase() + "/songs/", 0), 0u) << plain;

    auto reply = download_.Get(PathOfUrl(plain).c_str());
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    // Ids count from 1, so the song sits at index id-1.
    const songlib::Song& song = catalog_.songs()[static_cast<std::size_t>(id) - 1];
    EXPECT_EQ(Sha256(reply->body), Sha256(SongBytes(songlib::kDefaultSeed, id, 0, song.fileSize)));
    // The link stays the same for the life of the server.
    EXPECT_EQ(SongEntry(id)["file_url"].asString(), link);
  }
}

TEST_F(FilesFaultsTest, DelayStatusAndCountedRules) {
  // count=1 retires the rule after the first matching request, which must take at least the 400 ms
  // delay.
  Control("fault?path=/speed.php&delay=400&count=1");
  auto started = Clock::now();
  EXPECT_EQ(download_.Get("/speed.php")->body, "0");
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(400));
  EXPECT_EQ(Control("faults"), "") << "the rule retired after one request";

  // The rule is written as /INDEX.php yet catches /index.php, so rule paths match regardless of
  // letter case; the listing shows piece=4096 as the default.
  Control("fault?path=/INDEX.php&status=503&count=2");
  EXPECT_NE(Control("faults").find("status=503 piece=4096 count=2"), std::string::npos);
  // count=2 fails two requests, and the third gets the normal reply.
  EXPECT_EQ(web_.Get("/index.php?q=&p=1")->status, 503);
  EXPECT_EQ(web_.Get("/index.php?q=&p=1")->status, 503);
  EXPECT_EQ(web_.Get("/index.php?q=&p=1")->status, 200);

  // Without a count the rule stays until cleared; /services/ also catches /services/checkuser/, so
  // rule paths match as prefixes.
  Control("fault?path=/services/&status=302&location=/services/help/");
  auto moved = web_.Post("/services/checkuser/", "uid=gold&pwd=gold123", "text/plain");
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->get_header_value("Location"), "/services/help/");
  Control("clear");
  EXPECT_EQ(Control("faults"), "");
  // 99 is refused as a status value.
  EXPECT_EQ(web_.Get("/_control/fault?status=99")->status, 400);
}

TEST_F(FilesFaultsTest, DropCutsTheBodyAfterTheGivenBytes) {
  Control("fault?path=/songs/&drop=1000");
  // Read raw because the headers still promise the whole file while the body stops after 1000
  // bytes.
  const std::string reply = RawGet(server_.downloadPort(), PlainPath());
  const std::size_t head = reply.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos) << reply;
  EXPECT_NE(reply.find("Content-Length: " + std::to_string(Plain().fileSize)), std::string::npos);
  EXPECT_EQ(reply.substr(head + 4), SongBytes(songlib::kDefaultSeed, Plain().id, 0, 1000));

  Control("fault?path=/index.php&drop=10");
  const std::string search = RawGet(server_.webPort(), "/index.php?q=&p=1");
  // drop=10 leaves exactly the 10 characters {"result":.
  EXPECT_EQ(search.substr(search.find("\r\n\r\n") + 4), "{\"result\":");
}

TEST_F(FilesFaultsTest, ChunkedAndSlowBodiesCarryTheSameBytes) {
  const std::string normal = web_.Get("/index.php?q=&n=40&p=2")->body;
  Control("fault?path=/index.php&chunked=1&piece=100");
  const std::string raw = RawGet(server_.webPort(), "/index.php?q=&n=40&p=2");
  EXPECT_NE(raw.find("Transfer-Encoding: chunked"), std::string::npos);
  // Chunk sizes are hex, so a 100-byte piece appears as 64.
  EXPECT_NE(raw.find("\r\n64\r\n"), std::string::npos) << "100-byte chunks";
  // httplib decodes the chunks, so the decoded body must equal the normal reply.
  EXPECT_EQ(web_.Get("/index.php?q=&n=40&p=2")->body, normal) << "decoded, the same reply";

  // Under the chunked rule the Range header is ignored, so the reply is 200 with the whole file.
  Control("fault?path=/songs/&chunked=1");
  auto file = download_.Get(PlainPath().c_str(), {{"Range", "bytes=0-99"}});
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200) << "a chunked reply carries the whole file";
  EXPECT_EQ(file->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_EQ(Sha256(file->body),
            Sha256(SongBytes(songlib::kDefaultSeed, Plain().id, 0, Plain().fileSize)));
  Control("clear");

  Control("fault?path=/songs/&slow=100&piece=1024");
  const auto started = Clock::now();
  auto slow = download_.Get(PlainPath().c_str(), {{"Range", "bytes=0-4095"}});
  ASSERT_TRUE(slow);
  // 4096 bytes in 1024-byte pieces make 4 pieces with 3 pauses of 100 ms, so at least 300 ms.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(300)) << "4 pieces, 3 pauses";
  EXPECT_EQ(slow->body, SongBytes(songlib::kDefaultSeed, Plain().id, 0, 4096));
}

TEST_F(FilesFaultsTest, MalformedJsonModes) {
  // /index matches /index.php as a prefix; truncated JSON must fail to parse.
  Control("fault?path=/index&json=truncated&count=1");
  EXPECT_FALSE(ParseLikeClient(web_.Get("/index.php?q=&p=1")->body));

  // json=numbers sends counts and sizes as JSON integers instead of the usual strings.
  Control("fault?path=/index.php&json=numbers&count=1");
  std::optional<Json::Value> numbers = ParseLikeClient(web_.Get("/index.php?q=&p=1")->body);
  ASSERT_TRUE(numbers);
  EXPECT_TRUE((*numbers)["result_num"]["num_all"].isIntegral());
  EXPECT_TRUE((*numbers)["result"][0]["filesize"].isIntegral());

  // json=missing leaves out fields, here the totals and each song's filesize; on the notice it
  // drops urladdr but keeps time.
  Control("fault?path=/index.php&json=missing&count=1");
  std::optional<Json::Value> missing = ParseLikeClient(web_.Get("/index.php?q=&p=1")->body);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->isMember("result_num"));
  EXPECT_FALSE((*missing)["result"][0].isMember("filesize"));

  Control("fault?path=/index9.php&json=missing&count=1");
  std::optional<Json::Value> notice = ParseLikeClient(download_.Get("/index9.php")->body);
  ASSERT_TRUE(notice);
  EXPECT_FALSE(notice->isMember("urladdr"));
  EXPECT_TRUE(notice->isMember("time"));

  // json=notjson replaces the reply with an HTML page once, and the next reply parses again.
  Control("fault?path=/index2.php&json=notjson&count=1");
  const std::string page = web_.Get("/index2.php?time=latest")->body;
  EXPECT_EQ(page.rfind("<html>", 0), 0u);
  EXPECT_TRUE(ParseLikeClient(web_.Get("/index2.php?time=latest")->body)) << "count=1 retired";
}

TEST_F(FilesFaultsTest, TrailingTextAfterTheJsonReplies) {
  struct Case {
    httplib::Client* client;
    const char* path;
    const char* json;
    const char* after;  // what follows the whole reply
  };
  const Case cases[] = {
      {&web_, "/index.php?q=&n=3&p=1", "trailing", "\n<!-- served in 0.01 s -->\n"},
      {&web_, "/index.php?q=&n=3&p=1", "second", "\n{\"served\":\"0.01\",\"result\":\"second\"}\n"},
      {&web_, "/index2.php?time=latest", "trailing", "\n<!-- served in 0.01 s -->\n"},
      {&web_, "/index2.php?time=latest", "second",
       "\n{\"served\":\"0.01\",\"result\":\"second\"}\n"},
      {&download_, "/index9.php", "trailing", "\n<!-- served in 0.01 s -->\n"},
      {&download_, "/index9.php", "second", "\n{\"served\":\"0.01\",\"result\":\"second\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " json=" + c.json);
    // The fault rule takes only the path, with the query cut off, e.g. /index.php?q=&n=3&p=1
    // becomes /index.php.
    const std::string path = std::string(c.path).substr(0, std::string(c.path).find('?'));
    const std::string normal = c.client->Get(c.path)->body;
    ASSERT_TRUE(ParseLikeClient(normal));
    Control("fault?path=" + path + "&json=" + c.json + "&count=1");
    // The body must equal the normal reply with the extra text appended; "second" appends a second
    // JSON object.
    EXPECT_EQ(c.client->Get(c.path)->body, normal + c.after);
    EXPECT_EQ(c.client->Get(c.path)->body, normal) << "count=1 retired";
  }
}

TEST_F(FilesFaultsTest, OutageRefusesBothPortsThenServesAgainOnTheSamePorts) {
  // A zero, a non-number, a missing value and 3601 seconds are all refused.
  EXPECT_EQ(web_.Get("/_control/outage?seconds=0")->status, 400);
  EXPECT_EQ(web_.Get("/_control/outage?seconds=x")->status, 400);
  EXPECT_EQ(web_.Get("/_control/outage")->status, 400);
  EXPECT_EQ(web_.Get("/_control/outage?seconds=3601")->status, 400);

  // A kept-alive idle connection, and a request under way (its reply is late).
  const std::string speed = "GET /speed.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // This connection gets one answered request and is then left idle but open.
  const int idle = ConnectLoopback(server_.downloadPort());
  ASSERT_GE(idle, 0);
  ASSERT_EQ(send(idle, speed.data(), speed.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(speed.size()));
  EXPECT_NE(ReadFor(idle, 1 << 20, std::chrono::seconds(2)).find("\r\n\r\n0"), std::string::npos);
  // The 60-second delay keeps the request on `late` unanswered until the outage begins.
  Control("fault?path=/index2.php&delay=60000");
  const int late = ConnectLoopback(server_.webPort());
  ASSERT_GE(late, 0);
  const std::string notice = "GET /index2.php?time=latest HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(send(late, notice.data(), notice.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(notice.size()));

  // A port counts as refused when a connection attempt to it fails.
  const auto refused = [](int port) {
    const int fd = ConnectLoopback(port);
    if (fd >= 0) close(fd);
    return fd < 0;
  };
  EXPECT_EQ(Control("outage?seconds=2"), "outage 2 s\n");
  const auto began = Clock::now();
  // Both listeners must stop accepting; the web port carries the control endpoint too, yet it goes
  // down as well.
  ASSERT_TRUE(testsupport::WaitFor(
      [&] { return refused(server_.webPort()) && refused(server_.downloadPort()); }));
  // The connections open when it began are closed, the late reply without an answer.
  const auto closedAtOnce = [](int fd) {
    // Waits up to 3 s for readability; a recv of 0 (close) or an error (reset) means the server
    // closed the connection without sending anything.
    pollfd wait{fd, POLLIN, 0};
    char byte = 0;
    return poll(&wait, 1, 3000) == 1 && recv(fd, &byte, 1, 0) <= 0;
  };
  EXPECT_TRUE(closedAtOnce(idle));
  EXPECT_TRUE(closedAtOnce(late));
  close(idle);
  close(late);

  // Both ports must come back by themselves within 15 s, and on the same numbers.
  ASSERT_TRUE(testsupport::WaitFor(
      [&] { return !refused(server_.webPort()) && !refused(server_.downloadPort()); },
      std::chrono::seconds(15)));
  // 1900 ms instead of 2 s leaves a margin for timing on the two-second outage.
  EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(1900));
  // Clearing removes the 60-second delay rule, so the notice request below gets its answer.
  Control("clear");
  httplib::Client web(server_.webBase()), download(server_.downloadBase());
  EXPECT_TRUE(ParseLikeClient(web.Get("/index2.php?time=latest")->body));
  EXPECT_EQ(download.Get("/speed.php")->body, "0");

  // A second outage, and a stop in the middle of it.
  EXPECT_EQ(web.Get("/_control/outage?seconds=600")->status, 200);
  // A 600-second outage: the stop below has to end the server during it, not after it.
  ASSERT_TRUE(testsupport::WaitFor([&] { return refused(server_.webPort()); }));
  const auto stopping = Clock::now();
  EXPECT_EQ(server_.Stop(), 0);
  EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(5));
}

TEST(SongLibServerSwitches, FaultsAndSizeScaleFromTheCommandLine) {
  // A --fault value lists the rule fields separated by commas; --size-scale multiplies the
  // catalogue file sizes, and --speed sets the starting speed value.
  ServerProcess server(
      {"--fault", "path=/speed.php,status=500", "--size-scale", "3", "--speed", "2048"});
  ASSERT_TRUE(server.ok());
  httplib::Client client(server.downloadBase());
  EXPECT_EQ(client.Get("/speed.php")->status, 500);
  httplib::Client web(server.webBase());
  std::optional<Json::Value> json = ParseLikeClient(web.Get("/index.php?q=&n=1&p=1")->body);
  ASSERT_TRUE(json);
  songlib::Catalog unscaled(songlib::kDefaultSeed, songlib::kDefaultSongCount, 1);
  EXPECT_EQ((*json)["result"][0]["filesize"].asString(),
            std::to_string(unscaled.songs()[0].fileSize * 3));
  // clear also removes the rule given on the command line, so the speed poll then answers with the
  // 2048 from --speed.
  web.Get("/_control/clear");
  EXPECT_EQ(client.Get("/speed.php")->body, "2048");
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace songlibtest
