/*
 * Tests the usage-reporting pieces. These are the report URL built from an identity, the parsing
 * of the two channel values and their reading from the machine-wide registry hive, the choice of
 * network adapter whose hardware address yields the machine ID, and the public-address test behind
 * that choice. They also cover the queue that Report fills and Flush drains over one connection.
 * Registry and identity tests run in a testsupport::Sandbox, and one test reads the channels from
 * a child process that has dropped to an unprivileged user.
 */
#include "client/web/usage_stats.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/client/web/scripted_server.h"
#include "tests/support/sandbox.h"

namespace tunehaul {
namespace {

using platform::AdapterInfo;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

const std::u16string kZeroId = u"C9D88ABED2B8BDE8DB46D7E084A943EA";  // MD5 of 0000-0000-0000

TEST(UsageStatsTest, ReportUrlShape) {
  // The identity is version, machine ID, channel1, channel2. The URL appends the action, the fixed
  // rodezizi segment, the version with dots as underscores, the tag (the machine ID when the tag
  // is empty), both channels and the machine ID again.
  UsageStats stats(u"http://stats.example/clientaction", {u"2.0.0.0", u"ID", 5, 7});
  EXPECT_EQ(stats.BuildReportUrl(u"clickrun", u""),
            u"http://stats.example/clientaction/clickrun/rodezizi/2_0_0_0/ID/5/7/ID");
  EXPECT_EQ(stats.BuildReportUrl(u"install", u"T"),
            u"http://stats.example/clientaction/install/rodezizi/2_0_0_0/T/5/7/ID");
  // An empty version leaves an empty segment, and a negative channel prints with its sign.
  UsageStats noVersion(u"http://s/clientaction", {u"", u"M", 0, -3});
  EXPECT_EQ(noVersion.BuildReportUrl(u"a", u""), u"http://s/clientaction/a/rodezizi//M/0/-3/M");
}

TEST(UsageStatsTest, ChannelRules) {
  struct Case {
    std::optional<std::u16string> stored;
    int channel1;
    int channel2;
  };
  // ParseChannel1 takes only a plain decimal: a leading zero, sign, blank or trailing letter gives
  // 0, 4294967295 comes out as -1 and one more gives 0. ParseChannel2 reads the leading number
  // past blanks and a sign and stops at 2147483647.
  const Case cases[] = {
      {u"12", 12, 12},
      {u"012", 0, 12},
      {u"12ab", 0, 12},
      {u"ab", 0, 0},
      {u"", 0, 0},
      {std::nullopt, 0, 0},
      {u" 7", 0, 7},
      {u"+7", 0, 7},
      {u"0", 0, 0},
      {u"4294967295", -1, 2147483647},
      {u"4294967296", 0, 2147483647},
  };
  for (const Case& c : cases) {
    // An absent value gets its own label, so its failure reads differently from an empty string's.
    const std::string label = c.stored ? platform::WideToUtf8(*c.stored) : "(absent)";
    EXPECT_EQ(ParseChannel1(c.stored), c.channel1) << label;
    EXPECT_EQ(ParseChannel2(c.stored), c.channel2) << label;
  }
}

TEST(UsageStatsTest, ChannelsComeFromTheMachineHive) {
  testsupport::Sandbox box;
  // A fresh sandbox has no key, so both channels are 0.
  EXPECT_EQ(ReadChannels(), (std::pair<int, int>{0, 0}));  // no key
  auto key =
      platform::RegistryKey::Create(platform::RegistryHive::kLocalMachine, u"Software\\RO Dezizi");
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetString(u"Channel1", u"31"));
  ASSERT_TRUE(key->SetDword(u"Channel2", 9));  // not a string: 0
  // Channel1 parses as 31 even though Channel2 next to it has the wrong type.
  EXPECT_EQ(ReadChannels(), (std::pair<int, int>{31, 0}));
  ASSERT_TRUE(key->SetString(u"Channel2", u"44x"));
  ASSERT_TRUE(key->SetString(u"Channel1", std::u16string(260, u'1')));  // too long to read
  // Channel1 falls to 0 because it cannot be read, while Channel2 takes the leading 44 of '44x'.
  EXPECT_EQ(ReadChannels(), (std::pair<int, int>{0, 44}));
}

TEST(UsageStatsTest, ChannelsAreReadByAUserWhoMayNotWriteTheMachineHive) {
  testsupport::Sandbox box;
  auto key =
      platform::RegistryKey::Create(platform::RegistryHive::kLocalMachine, u"Software\\RO Dezizi");
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetString(u"Channel1", u"31"));
  ASSERT_TRUE(key->SetString(u"Channel2", u"44"));
  testsupport::LetOthersIn(box);
  // The child's exit status carries the outcome: 1 when it cannot drop privileges, 2 when it is
  // granted write access, 3 when the channels read wrong, 0 otherwise.
  const int status = testsupport::RunInChild([] {
    if (!testsupport::DropToUnprivilegedUser()) return 1;
    // Asking for write access as well fails for this user ...
    if (platform::RegistryKey::Open(platform::RegistryHive::kLocalMachine, u"Software\\RO Dezizi\\",
                                    platform::RegistryAccess::kReadWrite)) {
      return 2;
    }
    // ... and must not cost the channels.
    return ReadChannels() == std::pair<int, int>{31, 44} ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
}

AdapterInfo Adapter(std::vector<std::uint8_t> mac, std::string ip, std::string gateway) {
  return AdapterInfo{"eth", std::move(mac), std::move(ip), "255.255.255.0", std::move(gateway)};
}

TEST(UsageStatsTest, AdapterChoice) {
  const std::vector<std::uint8_t> vm = {0x00, 0x50, 0x56, 0x11, 0x22, 0x33};
  const std::vector<std::uint8_t> lan = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  const std::vector<std::uint8_t> other = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  using Mac = std::array<std::uint8_t, 6>;
  const Mac zero{};
  // Copies a hardware address into the 6-byte array form that ChooseAdapterAddress returns.
  auto mac = [](const std::vector<std::uint8_t>& v) {
    Mac m{};
    std::copy(v.begin(), v.end(), m.begin());
    return m;
  };
  // Only a virtual machine's adapter on a private network: no identity.
  EXPECT_EQ(ChooseAdapterAddress({Adapter(vm, "192.168.1.5", "192.168.1.1")}), zero);
  // A virtual machine's adapter is passed over for the next counting one.
  EXPECT_EQ(ChooseAdapterAddress(
                {Adapter(vm, "192.168.1.5", "192.168.1.1"), Adapter(lan, "10.0.0.5", "10.0.0.1")}),
            mac(lan));
  // A public address later in the list wins over an earlier private one.
  EXPECT_EQ(ChooseAdapterAddress(
                {Adapter(lan, "192.168.1.5", "192.168.1.1"), Adapter(other, "8.8.4.4", "8.8.4.1")}),
            mac(other));
  // ... even on a virtual machine's adapter.
  EXPECT_EQ(ChooseAdapterAddress(
                {Adapter(lan, "172.16.0.5", "172.16.0.1"), Adapter(vm, "1.2.3.4", "1.2.3.1")}),
            mac(vm));
  // Adapters without a usable address, gateway or 6-byte hardware address do not count.
  EXPECT_EQ(
      ChooseAdapterAddress({Adapter(other, "8.8.8.8", ""), Adapter(other, "0.0.0.0", "1.1.1.1"),
                            Adapter(other, "127.0.0.1", "1.1.1.1"),
                            Adapter({1, 2, 3, 4, 5, 6, 7, 8}, "8.8.8.8", "8.8.8.1"),
                            Adapter(lan, "169.254.3.3", "169.254.3.1")}),
      mac(lan));
  // No adapters at all give the all-zero address.
  EXPECT_EQ(ChooseAdapterAddress({}), zero);

  // The ID is 32 uppercase hex characters derived from the six bytes. Equal addresses give equal
  // IDs, so every machine without a counting adapter reports kZeroId.
  EXPECT_EQ(MachineIdFromAddress(mac(lan)), u"C43A268462D27CFD2610748063915163");
  EXPECT_EQ(MachineIdFromAddress(zero), kZeroId);
}

TEST(UsageStatsTest, PublicAddresses) {
  // Each yes case sits just outside a range the no list samples: 172.15 and 172.32 around 172.16
  // to 172.31, 192.167 beside 192.168, 169.253 beside 169.254, and 11 after 10.
  for (const char* yes : {"8.8.8.8", "172.15.255.255", "172.32.0.0", "192.167.1.1", "169.253.1.1",
                          "11.0.0.1", "254.1.1.1"}) {
    EXPECT_TRUE(IsPublicAddress(yes)) << yes;
  }
  // Besides private, loopback, zero-first and broadcast addresses, anything that is not exactly
  // four decimal parts of at most 255 is refused, the empty string included.
  for (const char* no :
       {"0.1.2.3", "10.9.9.9", "127.0.0.2", "255.255.255.255", "172.16.0.1", "172.31.255.255",
        "192.168.0.1", "169.254.9.9", "", "1.2.3", "1.2.3.4.5", "256.1.1.1", "a.b.c.d"}) {
    EXPECT_FALSE(IsPublicAddress(no)) << no;
  }
}

TEST(UsageStatsTest, FlushSendsQueuedReportsInOrderThroughOneClient) {
  // Every request is answered with an empty 200.
  ScriptedServer server([](const RecordedRequest&) {
    return ScriptedReply{ScriptedServer::Reply(200, ""), false};
  });
  UsageStats stats(server.WideBaseUrl() + u"/clientaction", {u"2.0.0.0", u"MID", 1, 2});
  stats.Flush();  // nothing queued: nothing sent
  stats.Report(u"install");
  stats.Report(u"clickrun", u"");
  // A blank in the action is escaped as %20 in the request path.
  stats.Report(u"un install");
  EXPECT_EQ(stats.Queued().size(), 3u);
  EXPECT_EQ(server.RequestCount(), 0u);  // Report never sends
  stats.Flush();
  EXPECT_TRUE(stats.Queued().empty());
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].requestLine,
            "GET /clientaction/install/rodezizi/2_0_0_0/MID/1/2/MID HTTP/1.1");
  // Reports are GETs without a body, so no Content-Length is sent, and the Host header is just
  // 127.0.0.1.
  EXPECT_EQ(requests[0].Header("Content-Length"), "");
  EXPECT_EQ(requests[0].Header("Host"), "127.0.0.1");
  EXPECT_EQ(requests[1].Target(), "/clientaction/clickrun/rodezizi/2_0_0_0/MID/1/2/MID");
  EXPECT_EQ(requests[2].Target(), "/clientaction/un%20install/rodezizi/2_0_0_0/MID/1/2/MID");
  // All three reports went out in queue order over a single connection.
  EXPECT_EQ(server.Connections(), 1);
}

TEST(UsageStatsTest, IdentityOfThisMachineIsWellFormed) {
  testsupport::Sandbox box;
  // The version is passed through. The machine ID comes from this machine's adapters, so only its
  // form is checked, and with no channel key in the sandbox both channels are 0.
  const UsageIdentity identity = ReadUsageIdentity(u"2.0.0.0");
  EXPECT_EQ(identity.version, u"2.0.0.0");
  ASSERT_EQ(identity.machineId.size(), 32u);
  for (char16_t c : identity.machineId) {
    EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
  }
  EXPECT_EQ(identity.channel1, 0);
  EXPECT_EQ(identity.channel2, 0);
}

}  // namespace
}  // namespace tunehaul
