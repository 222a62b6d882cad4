// The live progress of 'wait' on a terminal: one bar per running song (percent, speed, time
// left), redrawn in place below the lines already printed. Piped output never gets these.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "client/downloads/downstate_listener.h"

namespace tunehaul::cli {

// Width of the bar itself, between its brackets.
inline constexpr int kProgressBarWidth = 24;

// Columns `utf8` takes on a terminal: East Asian wide characters take two, others one.
int DisplayWidth(std::string_view utf8);

// `utf8` cut to at most `columns` columns, never inside a character.
std::string FitToColumns(std::string_view utf8, int columns);

// One song's bar line, at most `columns` wide (0: no limit):
// "     7  [##########--------------]  42.0%  1.2 MB/s  00:35 left  Name - Singer".
// A percent out of 0..100 (or not a number) is drawn clamped to that range.
std::string ProgressBarLine(const DownloadRow& row, int columns);

// The bars on the terminal: Draw prints them below the cursor and remembers how many lines they
// took; Erase moves the cursor back up over them and clears them, so the next lines (or the
// next Draw) take their place.
class LiveProgress {
 public:
  explicit LiveProgress(std::FILE* out) : out_(out) {}
  LiveProgress(const LiveProgress&) = delete;
  LiveProgress& operator=(const LiveProgress&) = delete;

  void Draw(const std::vector<std::string>& lines);
  void Erase();

 private:
  std::FILE* out_;
  int drawn_ = 0;  // lines the last Draw printed and no Erase has removed
};

}  // namespace tunehaul::cli
