// Usage statistics: named events reported to the statistics server as GET requests whose path
// carries the event, the client version, the machine identifier and two distribution channels.
// Reports are queued and sent in batches by the application's background loop.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/adapters.h"
#include "platform/text.h"

namespace tunehaul {

// What identifies this installation in every report; fixed for the life of the process.
struct UsageIdentity {
  platform::WString version;    // "2.0.0.0"; empty when the version record cannot be read
  platform::WString machineId;  // 32 upper-case hex digits
  int channel1 = 0;
  int channel2 = 0;
};

// The identity of this installation: the program's version text as the application gives it
// (its version record), the channels from the machine registry and the machine identifier from
// the adapter list.
UsageIdentity ReadUsageIdentity(platform::WString version);

// Channel 1: the number only when writing it back in decimal gives exactly the stored text
// (no leading zeros, blanks, signs or trailing letters); otherwise, or when absent, 0.
int ParseChannel1(const std::optional<platform::WString>& stored);
// Channel 2: the number of the leading digits (after blanks and a sign); 0 when absent.
int ParseChannel2(const std::optional<platform::WString>& stored);
// Both channels from "Software\RO Dezizi\" in the machine hive; 0 for whatever is missing.
std::pair<int, int> ReadChannels();

// Public IPv4 address: first byte not 0, 10, 127 or 255, and outside 172.16/12, 192.168/16 and
// 169.254/16. False for text that is not a dotted address.
bool IsPublicAddress(const std::string& dotted);
// The hardware address the machine identifier is made from: in list order, among adapters with
// a 6-byte hardware address and a usable first address and gateway, the first one with a public
// address, else the first one whose address does not begin 00 50 56 (a virtual machine's);
// six zero bytes when none qualifies.
std::array<std::uint8_t, 6> ChooseAdapterAddress(const std::vector<platform::AdapterInfo>& list);
// MD5 of the address written "%02X%02X-%02X%02X-%02X%02X", as 32 upper-case hex digits.
platform::WString MachineIdFromAddress(const std::array<std::uint8_t, 6>& address);

class UsageStats {
 public:
  // `reportBase` is the statistics server's report address, ending in "/clientaction".
  UsageStats(platform::WString reportBase, UsageIdentity identity);
  UsageStats(const UsageStats&) = delete;
  UsageStats& operator=(const UsageStats&) = delete;

  // Queues one report; an empty target stands for the machine identifier. Never sends.
  void Report(platform::WStringView action, platform::WStringView target = {});
  // Sends every queued report in order through one client and empties the queue; failures are
  // dropped.
  void Flush();

  // The report URL for an action and target.
  platform::WString BuildReportUrl(platform::WStringView action,
                                   platform::WStringView target) const;
  std::vector<platform::WString> Queued() const;
  const UsageIdentity& Identity() const { return identity_; }

 private:
  const platform::WString reportBase_;
  const UsageIdentity identity_;
  mutable std::mutex lock_;  // guards queue_
  std::deque<platform::WString> queue_;
};

}  // namespace tunehaul
