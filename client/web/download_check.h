// The answer of the download check: whether the song-library server lets a download start and,
// when it does not, why. A refusal is final for that attempt (the download fails); a server that
// could not be reached, or answered with a server error, refused nothing, and the check is asked
// again later.
#pragma once

#include <string>

namespace tunehaul {

enum class DownloadVerdict { kGranted, kRefused, kUnreachable };

struct DownloadCheck {
  DownloadVerdict verdict = DownloadVerdict::kRefused;
  std::string reason;  // UTF-8; empty when granted
};

}  // namespace tunehaul
