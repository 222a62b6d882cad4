// The engine's pure parts: filling its records, the task state of a torrent's status, reading a
// file selection text, and the network policy for addresses. Kept apart from the session so
// they can be checked without one.
#pragma once

#include <libtorrent/address.hpp>
#include <libtorrent/download_priority.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "btdrv/btdrv.h"
#include "platform/record_fields.h"

namespace btdrv {

using platform::CopyField;
using platform::CopyFieldCut;
using platform::FieldText;

// What the session says about a job, reduced to the fields the task state depends on.
struct JobCondition {
  bool paused = false;
  bool autoManaged = false;
  bool hasError = false;
  lt::torrent_status::state_t state = lt::torrent_status::checking_files;
  int connectedPeers = 0;
};

// The task state of a job: 0 stopped, 2 queued, 4 checking, 5 fetching the torrent,
// 7 connecting, 8 downloading, 9 finished or seeding, 10 error.
std::int32_t TaskStateOf(const JobCondition& c);

// One line of a file selection text.
enum class Mark { kDownload, kSkip, kPreview };
struct SelectionLine {
  Mark mark = Mark::kDownload;
  std::u16string name;
};
// Reads a selection text: one line per file, "+", "---" or "+++" and the name, lines ended by
// CR LF (a lone LF is accepted). Nothing when a line has no known mark.
std::optional<std::vector<SelectionLine>> ParseSelection(std::u16string_view text);

// The priorities for `fileCount` files from a selection: skip is 0, download 4, preview 7.
// Nothing when the line count differs from the file count.
std::optional<std::vector<lt::download_priority_t>> PrioritiesOf(
    const std::vector<SelectionLine>& lines, int fileCount);

// The session's filter under the loopback-only policy: every address outside 127.0.0.0/8 and
// ::1 is blocked, for peers and trackers alike.
lt::ip_filter LoopbackOnlyFilter();

}  // namespace btdrv
