// BitTorrent downloads on loopback, for bench/bt/run.sh: a torrent made from one generated file,
// a libtorrent seeder that offers it over TCP, uTP or both, a bare libtorrent peer, and the
// service's own path (CreateBT or CreateBT2 through the local RPC, GetTaskInfo until the task is
// complete) downloading it. Each download prints its phases and checks every byte it got.
//
//   bt_bench make <folder> <MiB> [--piece-kib=N] [--announce=URL]
//   bt_bench seed <torrent> <data folder> [--transport=tcp|utp|both] [--port-file=F]
//                 [--upload-limit=N]
//   bt_bench bare <magnet link | torrent> <out folder> --expect=FILE [--upload-limit=N]
//                 [--set=name=value ...]
//   bt_bench service <magnet link | torrent> --expect=FILE
//     (BT_BENCH_TRACE set: prints each state and progress the task reports, with its time)
#include <signal.h>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bt/bt_bench.h"

namespace bt_bench {
namespace {

namespace fs = std::filesystem;

// Set by OnSignal on SIGTERM or SIGINT; only Seed's loops read it, so a seeder runs until
// signalled and then prints its upload total.
std::atomic<bool> g_stop{false};

void OnSignal(int) {
  g_stop = true;
}

// Writes mib MiB of pseudo-random bytes to folder/seed/song.bin, builds a torrent of it with
// pieces of pieceKiB KiB, writes folder/song.torrent and prints its magnet link; for example 64
// MiB with the default 1024 KiB gives 64 pieces.
int MakeTorrent(const fs::path& folder, long mib, int pieceKiB, const std::string& announce) {
  const fs::path data = folder / "seed" / kFileName;
  fs::create_directories(data.parent_path());
  {
    std::ofstream out(data, std::ios::binary);
    // A fixed seed writes the same bytes on every run of the same size, so the piece hashes and
    // magnet link repeat.
    std::mt19937_64 random(20261213);
    // 1 << 17 words of 8 bytes are 1,048,576 bytes, one MiB per write.
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    // The stream test stops at the first failed write, which the check after the loop reports.
    for (long i = 0; i < mib && out; ++i) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * sizeof(std::uint64_t)));
    }
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", data.c_str());
      return 1;
    }
  }
  lt::file_storage files;
  lt::add_files(files, data.string());
  // v1_only: the torrent gets no v2 hashes.
  lt::create_torrent torrent(files, pieceKiB * 1024, lt::create_torrent::v1_only);
  if (!announce.empty()) torrent.add_tracker(announce);
  // The file is stored under its own name, so hashing reads it relative to the seed folder, the
  // same folder Seed is later given as its data folder.
  lt::set_piece_hashes(torrent, data.parent_path().string());
  std::vector<char> bytes;
  lt::bencode(std::back_inserter(bytes), torrent.generate());
  std::ofstream(folder / "song.torrent", std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Parses the bytes just written to get the info-hash for the magnet link, which also names the
  // tracker when one was given.
  const lt::torrent_info info(lt::span<const char>(bytes), lt::from_span);
  std::printf("%s\n", lt::make_magnet_uri(info).c_str());
  return 0;
}

// Transport "tcp" turns uTP off, "utp" turns TCP off, and any other value, "both" included, leaves
// both on.
int Seed(const fs::path& torrent, const fs::path& dataFolder, const std::string& transport,
         const fs::path& portFile, int uploadLimit) {
  lt::settings_pack pack = QuietSettings();
  pack.set_bool(lt::settings_pack::enable_incoming_utp, transport != "tcp");
  pack.set_bool(lt::settings_pack::enable_outgoing_utp, transport != "tcp");
  pack.set_bool(lt::settings_pack::enable_incoming_tcp, transport != "utp");
  pack.set_bool(lt::settings_pack::enable_outgoing_tcp, transport != "utp");
  lt::session session{lt::session_params(std::move(pack))};
  lt::add_torrent_params atp;
  lt::error_code ec;
  atp.ti = std::make_shared<lt::torrent_info>(torrent.string(), ec);
  if (ec) {
    std::fprintf(stderr, "cannot read %s: %s\n", torrent.c_str(), ec.message().c_str());
    return 1;
  }
  // Must happen before add_torrent, which takes the torrent info with the params.
  atp.ti->clear_trackers();  // the downloaders find the seeder; it announces nowhere
  atp.save_path = dataFolder.string();
  // seed_mode takes the files as complete without hashing them all first.
  atp.flags |= lt::torrent_flags::seed_mode;
  // Neither paused nor auto-managed, so the session's queue cannot hold the torrent back and it
  // seeds at once.
  atp.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
  lt::torrent_handle handle = session.add_torrent(std::move(atp));
  if (uploadLimit > 0) handle.set_upload_limit(uploadLimit);
  // The port is written only once the session listens and the torrent is seeding, so a downloader
  // that reads it finds a ready seeder.
  while (!g_stop &&
         (session.listen_port() == 0 || handle.status().state != lt::torrent_status::seeding)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!portFile.empty()) {
    // Written under a temporary name and then renamed, so a reader polling for portFile never sees
    // a half-written number.
    const fs::path partial = portFile.string() + ".part";
    std::ofstream(partial) << session.listen_port() << "\n";
    fs::rename(partial, portFile);
  }
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::printf("uploaded %lld bytes\n", static_cast<long long>(handle.status().all_time_upload));
  return 0;
}

// Text after the first "--name=" argument, or fallback; a repeated option keeps its first value,
// and "--name" without "=" does not match.
std::string Option(const std::vector<std::string>& args, const std::string& name,
                   const std::string& fallback = "") {
  const std::string prefix = "--" + name + "=";
  for (const std::string& a : args) {
    if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
  }
  return fallback;
}

int Usage() {
  std::fprintf(stderr,
               "usage: bt_bench make <folder> <MiB> [--piece-kib=N] [--announce=URL]\n"
               "       bt_bench seed <torrent> <data folder> [--transport=tcp|utp|both]"
               " [--port-file=F] [--upload-limit=N]\n"
               "       bt_bench bare <magnet link | torrent> <out folder> --expect=FILE"
               " [--upload-limit=N] [--set=name=value ...]\n"
               "       bt_bench service <magnet link | torrent> --expect=FILE\n");
  return 2;
}

}  // namespace

// Port 0 lets the system pick a free port; with DHT, local discovery, UPnP and NAT-PMP off, peers
// come only from what each session is given.
lt::settings_pack QuietSettings() {
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_lsd, false);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  // Every seeder of the benchmark is on 127.0.0.1.
  pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  return pack;
}

// Compares in 1 MiB blocks; false when either file cannot be opened, the lengths differ or any
// byte differs.
bool SameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    // Different read counts mean one file ended sooner, so the lengths differ.
    if (fa.gcount() != fb.gcount()) return false;
    // Both reads empty: equal only when both streams reached end of file rather than stopping on a
    // read error.
    if (fa.gcount() == 0) return fa.eof() && fb.eof();
    if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
}

// A phase not seen prints as -1.000.
void PrintPhases(const Phases& p) {
  std::printf("metadata-seconds %.3f\nfirst-byte-seconds %.3f\ndownload-seconds %.3f\n", p.metadata,
              p.firstByte, p.done);
}

}  // namespace bt_bench

int main(int argc, char** argv) {
  using namespace bt_bench;
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  std::vector<std::string> positional, options;
  // Arguments starting with "--" are options wherever they stand; the rest are positional, in
  // order.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    (a.rfind("--", 0) == 0 ? options : positional).push_back(a);
  }
  ::signal(SIGTERM, OnSignal);
  ::signal(SIGINT, OnSignal);
  // Each command needs its exact count of positionals; a mismatch, or no --expect for bare and
  // service, falls through to Usage and exit code 2.
  if (command == "make" && positional.size() == 2) {
    return MakeTorrent(positional[0], std::atol(positional[1].c_str()),
                       std::atoi(Option(options, "piece-kib", "1024").c_str()),
                       Option(options, "announce"));
  }
  if (command == "seed" && positional.size() == 2) {
    // With no --upload-limit, atoi("") gives 0, which leaves the torrent unlimited.
    return Seed(positional[0], positional[1], Option(options, "transport", "both"),
                Option(options, "port-file"), std::atoi(Option(options, "upload-limit").c_str()));
  }
  // Read once here, used only by bare and service.
  const fs::path expect = Option(options, "expect");
  if (command == "bare" && positional.size() == 2 && !expect.empty()) {
    std::vector<std::string> settings;
    for (const std::string& o : options) {
      // "--set=" is 6 characters; the settings keep their order, so a later one for the same name
      // overrides an earlier one as ApplySetting applies them.
      if (o.rfind("--set=", 0) == 0) settings.push_back(o.substr(6));
    }
    return FetchBare(positional[0], positional[1], expect,
                     std::atoi(Option(options, "upload-limit").c_str()), settings);
  }
  if (command == "service" && positional.size() == 1 && !expect.empty()) {
    return FetchThroughService(positional[0], expect);
  }
  return Usage();
}
