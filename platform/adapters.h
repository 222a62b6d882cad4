// The machine's network adapters with their first IPv4 address, mask, hardware address and
// default gateway, in the system's order (the information the machine identifier is made from).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct AdapterInfo {
  std::string name;
  std::vector<std::uint8_t> hardwareAddress;  // empty when the adapter has none
  std::string ipAddress;                      // first IPv4 address, dotted; empty when none
  std::string ipMask;                         // its mask, dotted; empty when none
  std::string gateway;                        // first gateway, dotted; empty when none
};

// Every adapter except loopback ones, in the order the system lists them.
std::vector<AdapterInfo> ListAdapters();

// Gateways by interface name from the text of /proc/net/route: for each interface, the
// gateway of its default route, else of its first route through a gateway. Malformed lines
// are skipped.
std::map<std::string, std::string> ParseRouteGateways(std::string_view routeText);

}  // namespace platform
