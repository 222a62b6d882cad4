// A BitTorrent seeder for tests: a multi-file torrent made from generated files (with libtorrent
// padding files between them), served by a libtorrent session of its own on 127.0.0.1, and the
// compact tracker reply that names it (a static file a web server can hand out).
#pragma once

#include <libtorrent/alert_types.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace bttest {

using testsupport::RandomBytes;

// The files of the test torrent "album", by their path inside it.
inline std::map<std::string, std::string> AlbumFiles() {
  return {{"readme.txt", "about this album\n"},
          {"cover.JPG", RandomBytes(3000, 11)},
          {"a.t", "t"},
          {"song1.mp3", RandomBytes(300 * 1024 + 17, 12)},
          {"video/song2.mkv", RandomBytes(200 * 1024 + 5, 13)}};
}

// Writes the files under `parent`/album and a torrent of them; returns its bytes. `announce`
// (when not empty) becomes the torrent's tracker.
inline std::string MakeAlbumTorrent(const std::filesystem::path& parent,
                                    const std::string& announce) {
  for (const auto& [name, bytes] : AlbumFiles()) {
    testsupport::WriteBytes(parent / "album" / name, bytes);
  }
  lt::file_storage fs;
  lt::add_files(fs, (parent / "album").string());
  // v1 with every file starting on a piece boundary: libtorrent puts padding files between them.
  lt::create_torrent ct(fs, 16 * 1024,
                        lt::create_torrent::v1_only | lt::create_torrent::canonical_files);
  if (!announce.empty()) ct.add_tracker(announce);
  lt::set_piece_hashes(ct, parent.string());
  std::vector<char> out;
  lt::bencode(std::back_inserter(out), ct.generate());
  return std::string(out.begin(), out.end());
}

// The v1 info-hash of a torrent in lower-case hexadecimal.
inline std::string InfoHashHexOf(const std::string& torrentBytes) {
  const lt::torrent_info ti(lt::span<const char>(torrentBytes), lt::from_span);
  std::string hex;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (char c : ti.info_hashes().v1) {
    hex += kDigits[(static_cast<unsigned char>(c) >> 4) & 15];
    hex += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

// A tracker reply naming one IPv4 peer on 127.0.0.1.
inline std::string CompactTrackerReply(int port) {
  std::string peers = {'\x7f',
                       '\0',
                       '\0',
                       '\x01',
                       static_cast<char>((port >> 8) & 0xFF),
                       static_cast<char>(port & 0xFF)};
  return "d8:intervali1800e5:peers6:" + peers + "e";
}

// A libtorrent session of a test's own on 127.0.0.1 that finds peers only where it is told.
inline lt::settings_pack LoopbackSettings() {
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_lsd, false);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  return pack;
}

class Seeder {
 public:
  // Seeds the torrent `torrentBytes` whose files are under `parent`, uploading at most
  // `uploadLimit` bytes per second when that is above 0.
  Seeder(const std::string& torrentBytes, const std::filesystem::path& parent,
         int uploadLimit = 0) {
    lt::settings_pack pack = LoopbackSettings();
    // It waits for the downloaders and connects to no one, not even to the peers a downloader
    // tells it of (so that a test's other peers get nothing from it).
    pack.set_bool(lt::settings_pack::enable_outgoing_tcp, false);
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    session_ = std::make_unique<lt::session>(lt::session_params(std::move(pack)));
    lt::add_torrent_params atp;
    auto ti = std::make_shared<lt::torrent_info>(lt::span<const char>(torrentBytes), lt::from_span);
    ti->clear_trackers();  // the seeder waits for the downloader; it announces nowhere
    atp.ti = ti;
    atp.save_path = parent.string();
    // Started at once: a session without a running torrent turns incoming connections away.
    atp.flags |= lt::torrent_flags::seed_mode;
    atp.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    handle_ = session_->add_torrent(std::move(atp));
    if (uploadLimit > 0) handle_.set_upload_limit(uploadLimit);
    hashes_ = handle_.info_hashes();
    // The session opens its listening socket and starts the torrent in the background.
    testsupport::WaitFor([this] {
      return session_->listen_port() != 0 && handle_.status().state == lt::torrent_status::seeding;
    });
  }
  int port() const { return session_->listen_port(); }
  std::string InfoHashHex() const {
    std::string hex;
    static constexpr char kDigits[] = "0123456789abcdef";
    for (char c : hashes_.v1) {
      hex += kDigits[(static_cast<unsigned char>(c) >> 4) & 15];
      hex += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
  }
  std::string MagnetLink() const {
    return "magnet:?xt=urn:btih:" + InfoHashHex() +
           "&dn=album&x.pe=127.0.0.1:" + std::to_string(port());
  }

 private:
  std::unique_ptr<lt::session> session_;
  lt::torrent_handle handle_;
  lt::info_hash_t hashes_;
};

}  // namespace bttest
