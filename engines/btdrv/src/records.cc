/*
 * Four pure helpers that share no state. TaskStateOf reduces a job's session condition to a task
 * state number. ParseSelection reads a file selection text into marked lines, and PrioritiesOf
 * turns those lines, in file order, into libtorrent download priorities. LoopbackOnlyFilter builds
 * an address filter that allows only loopback addresses.
 */
#include "records.h"

namespace btdrv {

std::int32_t TaskStateOf(const JobCondition& c) {
  // The checks run in order of precedence: an error outranks pausing, and pausing outranks the
  // session state. A paused job that is auto-managed reads as queued (2); otherwise it reads as
  // stopped (0).
  if (c.hasError) return 10;
  if (c.paused) return c.autoManaged ? 2 : 0;
  switch (c.state) {
    case lt::torrent_status::checking_files:
    case lt::torrent_status::checking_resume_data:
      return 4;
    case lt::torrent_status::downloading_metadata:
      return 5;
    case lt::torrent_status::downloading:
      // A downloading job with no connected peer reports 7; one peer or more makes it 8.
      return c.connectedPeers > 0 ? 8 : 7;
    case lt::torrent_status::finished:
    case lt::torrent_status::seeding:
      return 9;
    default:
      // Any other state reads as checking.
      return 4;
  }
}

std::optional<std::vector<SelectionLine>> ParseSelection(std::u16string_view text) {
  std::vector<SelectionLine> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(u'\n', pos);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view line = text.substr(pos, end - pos);
    // After the last line, pos passes the end and the loop stops, so a trailing LF adds no line.
    // An empty line in the middle has no mark and fails the whole text. Empty text gives an empty
    // list.
    pos = end + 1;
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    SelectionLine entry;
    // "+++" is tested before "+". Otherwise "+++a" would match "+" and become a download of "++a".
    if (line.starts_with(u"+++")) {
      entry.mark = Mark::kPreview;
      line.remove_prefix(3);
    } else if (line.starts_with(u"---")) {
      entry.mark = Mark::kSkip;
      line.remove_prefix(3);
    } else if (line.starts_with(u"+")) {
      entry.mark = Mark::kDownload;
      line.remove_prefix(1);
    } else {
      return std::nullopt;
    }
    entry.name = std::u16string(line);
    lines.push_back(std::move(entry));
  }
  return lines;
}

std::optional<std::vector<lt::download_priority_t>> PrioritiesOf(
    const std::vector<SelectionLine>& lines, int fileCount) {
  // Line i sets the priority of file i, so a line count that differs from the file count is
  // refused.
  if (fileCount < 0 || lines.size() != static_cast<std::size_t>(fileCount)) return std::nullopt;
  std::vector<lt::download_priority_t> priorities;
  priorities.reserve(lines.size());
  for (const SelectionLine& line : lines) {
    switch (line.mark) {
      case Mark::kSkip:
        priorities.push_back(lt::dont_download);
        break;
      case Mark::kPreview:
        priorities.push_back(lt::top_priority);
        break;
      case Mark::kDownload:
        priorities.push_back(lt::default_priority);
        break;
    }
  }
  return priorities;
}

lt::ip_filter LoopbackOnlyFilter() {
  lt::ip_filter filter;
  // Within an overlap the later rule wins: everything is blocked first, then the loopback range is
  // reopened (flag 0).
  filter.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"),
                  lt::ip_filter::blocked);
  filter.add_rule(lt::make_address("127.0.0.0"), lt::make_address("127.255.255.255"), 0);
  filter.add_rule(lt::make_address("::"),
                  lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
                  lt::ip_filter::blocked);
  filter.add_rule(lt::make_address("::1"), lt::make_address("::1"), 0);
  return filter;
}

}  // namespace btdrv
