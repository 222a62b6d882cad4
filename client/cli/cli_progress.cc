/*
 * Measures and cuts UTF-8 text by terminal columns, builds the progress-bar line of a download,
 * and prints and erases bars with ANSI escape sequences. NextChar decodes one character leniently
 * and IsWide gives its code point two columns or one; DisplayWidth and FitToColumns walk the text
 * with them. ProgressBarLine uses FitToColumns to keep its line within the terminal. LiveProgress
 * remembers how many lines its last Draw printed, so Erase can move the cursor up exactly that
 * far.
 */
#include "client/cli/cli_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "client/web/format.h"
#include "platform/text.h"

namespace tunehaul::cli {
namespace {

// The next character of `utf8` from `at`: its length in bytes (at least 1) and code point.
std::size_t NextChar(std::string_view utf8, std::size_t at, char32_t& code) {
  const auto lead = static_cast<unsigned char>(utf8[at]);
  // A lead byte that fits no UTF-8 pattern, and a sequence cut short by the end of the text, are
  // each taken as one byte, so a walk never reads past the end.
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 1;
  if (at + length > utf8.size()) length = 1;
  // For a multi-byte lead, `0x7F >> length` keeps its payload bits. For example, lead 0xC3 (length
  // 2, mask 0x1F) gives 0x03, and a following 0xA9 makes (0x03 << 6) | 0x29 = 0xE9.
  code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    code = (code << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3F);
  }
  return length;
}

// East Asian wide and fullwidth characters, which a terminal draws two columns wide.
bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
         (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

int DisplayWidth(std::string_view utf8) {
  int width = 0;
  char32_t code = 0;
  for (std::size_t at = 0; at < utf8.size(); at += NextChar(utf8, at, code)) {
    // NextChar runs twice per character, once here to decode and once in the loop step to advance;
    // both calls give the same length.
    NextChar(utf8, at, code);
    width += IsWide(code) ? 2 : 1;
  }
  return width;
}

std::string FitToColumns(std::string_view utf8, int columns) {
  int width = 0;
  char32_t code = 0;
  std::size_t at = 0;
  while (at < utf8.size()) {
    const std::size_t length = NextChar(utf8, at, code);
    const int charWidth = IsWide(code) ? 2 : 1;
    // The walk stops before a character that would cross the limit, so a wide character is dropped
    // whole when only one column is left. With `columns` 0 or below the result is empty.
    if (width + charWidth > columns) break;
    width += charWidth;
    at += length;
  }
  return std::string(utf8.substr(0, at));
}

std::string ProgressBarLine(const DownloadRow& row, int columns) {
  double percent = static_cast<double>(row.percent);
  if (!(percent >= 0)) percent = 0;  // also a percent that is not a number
  percent = std::min(percent, 100.0);
  // For example, 42.0 % of 24 cells is 10.08, which rounds to 10 '#' followed by 14 '-'.
  const int filled = std::clamp(static_cast<int>(std::lround(percent * kProgressBarWidth / 100.0)),
                                0, kProgressBarWidth);
  const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(kProgressBarWidth - filled), '-');
  char figures[160];
  std::snprintf(figures, sizeof figures, "%6d  [%s] %5.1f%%  %10s  %8s left  ", row.taskId,
                bar.c_str(), percent, platform::WideToUtf8(FormatSpeed(row.speed)).c_str(),
                platform::WideToUtf8(FormatDuration(static_cast<std::uint32_t>(
                                         std::max<std::int32_t>(0, row.remaining))))
                    .c_str());
  std::string line = figures;
  line += platform::WideToUtf8(row.name);
  if (!row.singer.empty()) line += " - " + platform::WideToUtf8(row.singer);
  return columns > 0 ? FitToColumns(line, columns) : line;
}

void LiveProgress::Draw(const std::vector<std::string>& lines) {
  for (const auto& line : lines) std::fprintf(out_, "%s\n", line.c_str());
  // `drawn_` is replaced, not added to, so Erase removes only the lines of the last Draw; the bars
  // must be erased before they are drawn again.
  drawn_ = static_cast<int>(lines.size());
}

void LiveProgress::Erase() {
  // Back to the start of the first bar line, then clear from there to the end of the screen.
  if (drawn_ > 0) std::fprintf(out_, "\r\x1b[%dA\x1b[J", drawn_);
  drawn_ = 0;
}

}  // namespace tunehaul::cli
