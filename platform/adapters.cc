/*
 * Builds one entry per non-loopback interface from getifaddrs, then fills in gateways from the
 * kernel route table. getifaddrs yields several records per interface (link-layer, IPv4, IPv6), so
 * records are merged by name into the first-seen entry, keeping the system's order. Gateways come
 * from ParseRouteGateways and are matched by interface name. When /proc/net/route cannot be read,
 * every gateway stays empty.
 */
#include "platform/adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <sstream>

#include "platform/file_io.h"

namespace platform {
namespace {

// Upper bound handed to ReadFileBounded for the route table.
constexpr std::uint64_t kMaxRouteBytes = 1024 * 1024;
// Route flag bits as /proc/net/route prints them: the route is up, and it goes through a gateway.
constexpr unsigned long kRouteFlagUp = 0x1;
constexpr unsigned long kRouteFlagGateway = 0x2;

std::string Dotted(const in_addr& addr) {
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &addr, text, sizeof(text)) == nullptr) return {};
  return text;
}

// Accepts 1 to 8 hex digits, so the value always fits 32 bits. Text with anything after the digits
// is rejected through the end check. Example: "0101A8C0" gives 0x0101A8C0.
bool ParseHex32(const std::string& text, std::uint32_t& out) {
  if (text.empty() || text.size() > 8) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  if (end == nullptr || *end != '\0') return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

std::map<std::string, std::string> ParseRouteGateways(std::string_view routeText) {
  std::map<std::string, std::string> defaults;
  std::map<std::string, std::string> any;
  std::istringstream lines{std::string(routeText)};
  std::string line;
  bool header = true;
  while (std::getline(lines, line)) {
    if (header) {  // "Iface Destination Gateway Flags ..."
      header = false;
      continue;
    }
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags;
    if (!(fields >> iface >> destination >> gateway >> flags)) continue;
    std::uint32_t dest = 0, gw = 0, fl = 0;
    if (!ParseHex32(destination, dest) || !ParseHex32(gateway, gw) || !ParseHex32(flags, fl)) {
      continue;
    }
    // Only live routes through a nonzero gateway count; direct routes carry gateway 0.
    if ((fl & kRouteFlagUp) == 0 || (fl & kRouteFlagGateway) == 0 || gw == 0) continue;
    in_addr addr{};
    addr.s_addr = gw;  // the file holds the address in network byte order, as hex
    // On a little-endian host, "0101A8C0" becomes 192.168.1.1.
    const std::string text = Dotted(addr);
    // A destination of 0 is a default route. Both maps keep the first gateway seen per interface.
    if (dest == 0 && !defaults.count(iface)) defaults[iface] = text;
    if (!any.count(iface)) any[iface] = text;
  }
  for (auto& [iface, gw] : defaults) any[iface] = gw;
  return any;
}

std::vector<AdapterInfo> ListAdapters() {
  std::vector<AdapterInfo> adapters;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return adapters;
  // Linear search by name; appends a blank entry on a miss. The returned reference is used before
  // the next push_back, so growth cannot leave it dangling.
  auto find = [&adapters](const std::string& name) -> AdapterInfo& {
    for (auto& a : adapters) {
      if (a.name == name) return a;
    }
    adapters.push_back(AdapterInfo{name, {}, {}, {}, {}});
    return adapters.back();
  };
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_name == nullptr || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    // Runs before the null-address check, so interfaces with no address still get an entry.
    AdapterInfo& adapter = find(it->ifa_name);
    if (it->ifa_addr == nullptr) continue;
    if (it->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
      // A length beyond the sll_addr array yields an empty hardware address instead of an
      // overread.
      const std::size_t len = ll->sll_halen <= sizeof(ll->sll_addr) ? ll->sll_halen : 0;
      adapter.hardwareAddress.assign(ll->sll_addr, ll->sll_addr + len);
    } else if (it->ifa_addr->sa_family == AF_INET && adapter.ipAddress.empty()) {
      adapter.ipAddress = Dotted(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr);
      if (it->ifa_netmask != nullptr) {
        adapter.ipMask = Dotted(reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr);
      }
    }
  }
  // Every needed field was already copied into std::string or vector, so the list can be freed
  // here.
  freeifaddrs(list);
  auto route = ReadFileBounded("/proc/net/route", kMaxRouteBytes);
  if (route.ok()) {
    const auto gateways = ParseRouteGateways(*route);
    for (auto& adapter : adapters) {
      auto gw = gateways.find(adapter.name);
      if (gw != gateways.end()) adapter.gateway = gw->second;
    }
  }
  return adapters;
}

}  // namespace platform
