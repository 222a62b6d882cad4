// The bare libtorrent peer of bt_bench.
#include <libtorrent/alert_types.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/bt/bt_bench.h"

namespace bt_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Splits at the first '=' (so "a=b=c" sets a to "b=c") and stores the value under libtorrent's
// setting of that name, converted by its key's type bits; false for no '=', an unknown name or a
// key of none of the three types, which makes FetchBare return 2.
bool ApplySetting(lt::settings_pack& pack, const std::string& assignment) {
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos) return false;
  const std::string name = assignment.substr(0, eq), value = assignment.substr(eq + 1);
  const int key = lt::setting_by_name(name);
  if (key < 0) return false;
  switch (key & lt::settings_pack::type_mask) {
    case lt::settings_pack::string_type_base:
      pack.set_str(key, value);
      return true;
    case lt::settings_pack::int_type_base:
      // atoi gives 0 for text that is not a number, so such a value is set as 0 rather than
      // refused.
      pack.set_int(key, std::atoi(value.c_str()));
      return true;
    case lt::settings_pack::bool_type_base:
      // Only "1" and "true" set true; any other text sets false.
      pack.set_bool(key, value == "1" || value == "true");
      return true;
  }
  return false;
}

double Since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int FetchBare(const std::string& source, const fs::path& outFolder, const fs::path& expect,
              int uploadLimit, const std::vector<std::string>& settings) {
  // Settings given with --set are applied after QuietSettings and the alert mask, so they can
  // override either.
  lt::settings_pack pack = QuietSettings();
  // Status and error are the categories of the three alerts the loop below reads.
  pack.set_int(lt::settings_pack::alert_mask,
               static_cast<int>(static_cast<std::uint32_t>(lt::alert_category::status |
                                                           lt::alert_category::error)));
  for (const std::string& s : settings) {
    if (!ApplySetting(pack, s)) {
      std::fprintf(stderr, "not a libtorrent setting: %s\n", s.c_str());
      return 2;
    }
  }
  lt::session session{lt::session_params(std::move(pack))};
  lt::add_torrent_params atp;
  lt::error_code ec;
  // A prefix test: only a source starting with "magnet:" is parsed as a link; any other is read as
  // a torrent file.
  if (source.rfind("magnet:", 0) == 0) {
    atp = lt::parse_magnet_uri(source, ec);
  } else {
    atp.ti = std::make_shared<lt::torrent_info>(source, ec);
  }
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", source.c_str(), ec.message().c_str());
    return 2;
  }
  fs::create_directories(outFolder);
  atp.save_path = outFolder.string();
  // A torrent file carries its metadata, so that phase is 0; a magnet link keeps -1 until
  // metadata_received_alert arrives.
  const bool hadMetadata = atp.ti != nullptr;
  const auto t0 = Clock::now();
  lt::torrent_handle handle = session.add_torrent(std::move(atp));
  if (uploadLimit > 0) handle.set_upload_limit(uploadLimit);
  Phases phases;
  if (hadMetadata) phases.metadata = 0;
  std::vector<lt::alert*> alerts;
  while (phases.done < 0) {
    // At most 10 ms, so the first-byte check and the 900 s limit below still run while no alert
    // comes.
    session.wait_for_alert(std::chrono::milliseconds(10));
    session.pop_alerts(&alerts);
    for (lt::alert* a : alerts) {
      if (lt::alert_cast<lt::metadata_received_alert>(a) != nullptr) phases.metadata = Since(t0);
      if (lt::alert_cast<lt::torrent_finished_alert>(a) != nullptr) phases.done = Since(t0);
      if (auto* e = lt::alert_cast<lt::torrent_error_alert>(a)) {
        std::fprintf(stderr, "torrent error: %s\n", e->message().c_str());
        return 1;
      }
    }
    // First byte comes from polling the status, so its time is only as fine as the loop's 10 ms
    // wait.
    if (phases.firstByte < 0 && handle.status().total_payload_download > 0) {
      phases.firstByte = Since(t0);
    }
    if (Since(t0) > 900) {
      std::fprintf(stderr, "not finished after 900 s\n");
      return 1;
    }
  }
  PrintPhases(phases);
  const lt::torrent_status st = handle.status();
  std::printf("uploaded %lld bytes (payload %lld)\n", static_cast<long long>(st.total_upload),
              static_cast<long long>(st.total_payload_upload));
  // Compared even after torrent_finished_alert: 1 when a file cannot be opened or any byte
  // differs.
  if (!SameBytes(outFolder / kFileName, expect)) {
    std::fprintf(stderr, "%s differs from %s\n", (outFolder / kFileName).c_str(), expect.c_str());
    return 1;
  }
  return 0;
}

}  // namespace bt_bench
