/*
 * Builds the installation's identity once (version text, two channel numbers from the machine
 * registry, and an MD5 over a chosen adapter's hardware address), turns actions into report URLs
 * from it and queues them. Report only appends under the mutex. Flush takes the whole queue under
 * the same mutex and sends it afterwards, so sending never blocks reporting. The identity and
 * report base are const, so building URLs needs no lock.
 */
#include "client/web/usage_stats.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "client/web/http_client.h"
#include "client/web/web_texts.h"
#include "platform/md5.h"
#include "platform/registry.h"

namespace tunehaul {

using platform::WString;
using platform::WStringView;

namespace {

bool UsableAddress(const std::string& address) {
  return !address.empty() && address != "0.0.0.0" && address != "127.0.0.1";
}

// Four decimal numbers of 0-255 separated by points.
std::optional<std::array<std::uint8_t, 4>> ParseDotted(const std::string& dotted) {
  std::array<std::uint8_t, 4> bytes{};
  std::string_view rest = dotted;
  for (std::size_t part = 0; part < bytes.size(); ++part) {
    // Exactly three points: one after each of the first three numbers.
    const std::size_t point = rest.find('.');
    // A point must be found after each of the first three numbers and must not be found after the
    // fourth: "1.2.3" fails at the third part and "1.2.3.4.5" at the fourth.
    if ((point == std::string_view::npos) != (part == bytes.size() - 1)) return std::nullopt;
    const auto value =
        platform::ParseDecimal<std::uint8_t>(rest.substr(0, point), {.maxDigits = 3});
    if (!value) return std::nullopt;
    bytes[part] = *value;
    // At the last part point is npos, so the whole remainder is consumed.
    rest.remove_prefix(point == std::string_view::npos ? rest.size() : point + 1);
  }
  return bytes;
}

}  // namespace

int ParseChannel1(const std::optional<WString>& stored) {
  if (!stored) return 0;
  // The text "%u" writes: digits without a leading zero, within 32 bits.
  const std::optional<std::uint32_t> value =
      platform::ParseDecimal<std::uint32_t>(*stored, {.leadingZeros = false, .maxDigits = 10});
  // A value the parser rejects yields 0, the same as a missing one.
  return value ? static_cast<int>(*value) : 0;
}

int ParseChannel2(const std::optional<WString>& stored) {
  return stored ? platform::WideAtol(*stored) : 0;
}

std::pair<int, int> ReadChannels() {
  // Reading is all this needs; asking for write access as well would lose the channels for
  // every user who may not change the machine hive.
  auto key = platform::RegistryKey::Open(platform::RegistryHive::kLocalMachine, web::kChannelKey,
                                         platform::RegistryAccess::kRead);
  // Failing to open the key gives 0 for both channels; a single missing value gives 0 for that
  // channel only.
  if (!key) return {0, 0};
  return {ParseChannel1(key->QueryString(web::kChannel1Value, web::kChannelMaxChars)),
          ParseChannel2(key->QueryString(web::kChannel2Value, web::kChannelMaxChars))};
}

bool IsPublicAddress(const std::string& dotted) {
  const auto b = ParseDotted(dotted);
  if (!b) return false;
  const std::uint8_t first = (*b)[0];
  const std::uint8_t second = (*b)[1];
  if (first == 0 || first == 10 || first == 127 || first == 255) return false;
  if (first == 172 && second >= 16 && second <= 31) return false;
  if (first == 192 && second == 168) return false;
  if (first == 169 && second == 254) return false;
  return true;
}

std::array<std::uint8_t, 6> ChooseAdapterAddress(const std::vector<platform::AdapterInfo>& list) {
  std::optional<std::array<std::uint8_t, 6>> taken;
  for (const auto& adapter : list) {
    if (adapter.hardwareAddress.size() != 6 || !UsableAddress(adapter.ipAddress) ||
        !UsableAddress(adapter.gateway)) {
      continue;
    }
    std::array<std::uint8_t, 6> address{};
    std::copy(adapter.hardwareAddress.begin(), adapter.hardwareAddress.end(), address.begin());
    // A public address wins at once, even on an adapter with the virtual-machine prefix, because
    // that prefix is checked only afterwards.
    if (IsPublicAddress(adapter.ipAddress)) return address;
    const bool virtualMachine = std::equal(std::begin(web::kVirtualMachinePrefix),
                                           std::end(web::kVirtualMachinePrefix), address.begin());
    // Only the first qualifying private adapter is kept and later ones never replace it: with a
    // virtual 192.168.x adapter listed before a physical 10.x one, the physical one's address is
    // returned.
    if (!taken && !virtualMachine) taken = address;
  }
  return taken.value_or(std::array<std::uint8_t, 6>{});
}

WString MachineIdFromAddress(const std::array<std::uint8_t, 6>& a) {
  // The text is 14 characters, well within the buffer: bytes 00 1A 2B 3C 4D 5E give
  // "001A-2B3C-4D5E", and the hash is taken over those characters.
  char text[32];
  std::snprintf(text, sizeof(text), "%02X%02X-%02X%02X-%02X%02X", a[0], a[1], a[2], a[3], a[4],
                a[5]);
  return platform::Utf8ToWide(platform::Md5Hex(platform::Md5(text), true));
}

UsageIdentity ReadUsageIdentity(WString version) {
  UsageIdentity identity;
  identity.version = std::move(version);
  // The registry and the adapter list are read only here; UsageStats keeps the result for the life
  // of the process.
  const auto [channel1, channel2] = ReadChannels();
  identity.channel1 = channel1;
  identity.channel2 = channel2;
  identity.machineId = MachineIdFromAddress(ChooseAdapterAddress(platform::ListAdapters()));
  return identity;
}

UsageStats::UsageStats(WString reportBase, UsageIdentity identity)
    : reportBase_(std::move(reportBase)), identity_(std::move(identity)) {}

WString UsageStats::BuildReportUrl(WStringView action, WStringView target) const {
  WString version = identity_.version;
  for (char16_t& c : version) {
    if (c == u'.') c = u'_';
  }
  const WString who = target.empty() ? identity_.machineId : WString(target);
  // With no target the id appears twice: Report(u"clickrun") with both channels 0 queues
  // base/clickrun/rodezizi/2_0_0_0/<id>/0/0/<id>. The target is inserted without escaping.
  return reportBase_ + u"/" + WString(action) + u"/" + web::kStatsProductSegment + u"/" + version +
         u"/" + who + u"/" + platform::ToWideDecimal(identity_.channel1) + u"/" +
         platform::ToWideDecimal(identity_.channel2) + u"/" + identity_.machineId;
}

void UsageStats::Report(WStringView action, WStringView target) {
  // The URL is built before locking because it reads only const members.
  WString url = BuildReportUrl(action, target);
  std::lock_guard lock(lock_);
  queue_.push_back(std::move(url));
}

std::vector<WString> UsageStats::Queued() const {
  std::lock_guard lock(lock_);
  // A copy taken under the lock, so the caller gets a consistent snapshot while reports keep
  // arriving.
  return {queue_.begin(), queue_.end()};
}

void UsageStats::Flush() {
  std::deque<WString> batch;
  {
    std::lock_guard lock(lock_);
    // The swap leaves the queue empty and lets sending run without the lock; reports queued in the
    // meantime wait for the next Flush.
    batch.swap(queue_);
  }
  if (batch.empty()) return;
  // One client serves the whole batch, and a Flush with nothing queued creates none.
  CHttpClient client;
  for (const WString& url : batch) {
    (void)client.Fetch(url);  // a failed report is dropped
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace tunehaul
