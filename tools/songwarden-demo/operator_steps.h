// The steps of an operator's session in the client's main window, each done through the
// display as a person does it and each waiting for the window to show its result: log-in
// awaited, a search, a language picked, a page turned, rows ticked, a batch download, the
// download page, downloads awaited. A step that does not come about in time fails saying what
// the window showed instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/downloads/downstate_listener.h"
#include "client/ui/main_frame.h"
#include "platform/result.h"
#include "tools/songwarden-demo/window_operator.h"

namespace songwarden_demo {

class OperatorSteps {
 public:
  OperatorSteps(WindowOperator& op, tunehaul::CMainFrame& window) : op_(op), window_(window) {}

  // The window is on screen and painted.
  platform::Status WaitShown(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The user display shows a logged-in user (the automatic login answered).
  platform::Status WaitLoggedIn(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Types the keyword into the search box and presses Enter; waits for a page of results.
  platform::Status Search(const std::string& keyword);
  // Picks item `index` of the language box (0 = every language) and searches again; waits for
  // the new results.
  platform::Status PickLanguage(int index);
  // Turns to the next page; waits for its results.
  platform::Status NextPage();
  // Ticks the first `count` result rows with their check boxes.
  platform::Status TickRows(size_t count);
  // Clicks the batch download button; waits until `expected` more rows are in the download
  // list.
  platform::Status BatchDownload(size_t expected);
  // Switches to the download page.
  platform::Status ShowDownloads();
  // Waits until every row of the download list is complete; calls `whileRunning` once, the
  // first time a download shows progress (for a screenshot of it). The rows at the end.
  platform::Result<std::vector<tunehaul::DownloadRow>> WaitForDownloads(
      std::chrono::milliseconds timeout, const std::function<void()>& whileRunning = {});

  // What the result count label says now.
  std::string ResultText() const;
  // The search list's rows now.
  size_t ResultRows() const;
  // The download list's rows now.
  std::vector<tunehaul::DownloadRow> DownloadRows() const;

 private:
  // Does `action` (false: its control is not on screen) and waits for the search it starts.
  platform::Status Searched(const std::string& what, const std::function<bool()>& action);
  platform::Error Failed(const std::string& what) const;

  WindowOperator& op_;
  tunehaul::CMainFrame& window_;
};

}  // namespace songwarden_demo
