// The parts of bt_bench (bt_bench.cc): the two downloaders and what they share.
#pragma once

#include <libtorrent/settings_pack.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace bt_bench {

// The one file of the benchmark's torrent.
inline constexpr const char* kFileName = "song.bin";

// Seconds from the request to the torrent's metadata, to its first payload byte and to the
// complete file (-1 for a phase not seen).
struct Phases {
  double metadata = -1;
  double firstByte = -1;
  double done = -1;
};

// A session on 127.0.0.1 that reaches nothing but the peers it is given.
lt::settings_pack QuietSettings();
bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b);
void PrintPhases(const Phases& p);

// A bare libtorrent session: libtorrent's defaults but for QuietSettings, an upload limit on the
// torrent when `uploadLimit` > 0, and the "name=value" settings given. 0 when the file came whole.
int FetchBare(const std::string& source, const std::filesystem::path& outFolder,
              const std::filesystem::path& expect, int uploadLimit,
              const std::vector<std::string>& settings);

// The service in a sandbox of its own: CreateBT2 for a magnet link, CreateBT for a torrent file,
// then GetTaskInfo until the task is complete.
int FetchThroughService(const std::string& source, const std::filesystem::path& expect);

}  // namespace bt_bench
