/*
 * Checks adapter discovery two ways: ParseRouteGateways is fed a fixed route table as text, and
 * ListAdapters runs on the live machine, where only properties that hold on any host are asserted.
 */
#include "platform/adapters.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(AdaptersTest, GatewaysFromTheRouteTable) {
  // The header, the truncated rows and the row with a non-hex destination give no entry; wlan0 has
  // both a subnet route and a default route, so the test shows which gateway is kept.
  const std::string route =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "wlan0\t0000000A\t0100000A\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n"
      "wlan0\t00000000\tFE00000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
      "down0\t00000000\t01010101\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
      "bad\tzz\t01010101\t0003\n"
      "short\n";
  const auto gateways = ParseRouteGateways(route);
  EXPECT_EQ(gateways.at("eth0"), "192.168.1.1");
  EXPECT_EQ(gateways.at("wlan0"), "10.0.0.254");  // the default route wins
  EXPECT_EQ(gateways.count("down0"), 0u);         // not up
  EXPECT_EQ(gateways.count("bad"), 0u);
  EXPECT_TRUE(ParseRouteGateways("").empty());
}

TEST(AdaptersTest, ListLeavesOutLoopback) {
  for (const AdapterInfo& adapter : ListAdapters()) {
    EXPECT_NE(adapter.name, "lo");
    EXPECT_NE(adapter.ipAddress, "127.0.0.1");
    EXPECT_LE(adapter.hardwareAddress.size(), 8u);
  }
}

}  // namespace
}  // namespace platform
