/*
 * Drives the client's main window the way an operator does: it clicks, types and waits through
 * op_, and reads the outcome straight from the window's controls. Each step returns a Status. On
 * failure, Failed attaches the result line, the result row count and the download row count as
 * they stood at that moment. The steps build on one another: TickRows needs the rows of an earlier
 * search, PickLanguage searches again, and BatchDownload and WaitForDownloads read the download
 * list.
 */
#include "tools/songwarden-demo/operator_steps.h"

#include <gdk/gdkkeysyms.h>

#include "client/downloads/download_item.h"
#include "client/framework/skin_inputs.h"
#include "client/framework/skin_layouts.h"
#include "client/ui/main_texts.h"
#include "platform/text.h"

namespace songwarden_demo {

using namespace std::chrono_literals;
using platform::WideToUtf8;

namespace {

std::string TextOf(const tunehaul::CMainFrame& window, platform::WStringView name) {
  const SkinUI::CSkinControl* control = window.FindControl(name);
  // A control that is not found reads as an empty string.
  return control ? WideToUtf8(control->GetText()) : std::string();
}

}  // namespace

platform::Error OperatorSteps::Failed(const std::string& what) const {
  // The snapshot is taken when the error is built, so it shows the window as the step left it.
  return platform::Error{what + " (the result line says \"" + ResultText() + "\", " +
                             std::to_string(ResultRows()) + " result rows, " +
                             std::to_string(DownloadRows().size()) + " download rows)",
                         1};
}

std::string OperatorSteps::ResultText() const {
  return TextOf(window_, tunehaul::ui::kSearchCount);
}

size_t OperatorSteps::ResultRows() const {
  const tunehaul::CSearchListCtrl* list = window_.SearchList();
  // Without a search list this counts as no rows.
  return list ? list->GetRecordCount() : 0;
}

std::vector<tunehaul::DownloadRow> OperatorSteps::DownloadRows() const {
  std::vector<tunehaul::DownloadRow> rows;
  const tunehaul::CDownloadListCtrl* list = window_.DownloadList();
  if (!list) return rows;
  // Walks the UI rows from index 0 until UiRowAt returns null, so the rows come back in UI row
  // order. A row whose tag has no entry in RowOf is skipped.
  for (size_t i = 0;; ++i) {
    const tunehaul::CDownloadListRow* row = list->UiRowAt(i);
    if (!row) break;
    if (auto values = list->RowOf(static_cast<std::int32_t>(row->GetTag()))) {
      rows.push_back(std::move(*values));
    }
  }
  return rows;
}

platform::Status OperatorSteps::WaitShown(std::chrono::milliseconds timeout) {
  if (!op_.WaitFor([&] { return window_.IsVisible(); }, timeout)) {
    return Failed("the main window did not show");
  }
  // The short settle lets the window finish laying out before the first click.
  op_.Settle(300ms);
  return {};
}

platform::Status OperatorSteps::WaitLoggedIn(std::chrono::milliseconds timeout) {
  const auto* logout = window_.FindControl(tunehaul::ui::kLogoutButton);
  // Login counts as done once the logout button is visible. When that control is missing, the wait
  // runs to its timeout and fails.
  if (!op_.WaitFor([&] { return logout && logout->IsVisible(); }, timeout)) {
    return Failed("no user was logged in (the user line says \"" +
                  TextOf(window_, tunehaul::ui::kUserInfoText) + "\")");
  }
  return {};
}

platform::Status OperatorSteps::Searched(const std::string& what,
                                         const std::function<bool()>& action) {
  // The result line is blanked first: every search ends by writing it, so a result that comes
  // back as it was (the same count, the same first song) is still seen as new.
  SkinUI::CSkinControl* line = window_.FindControl(tunehaul::ui::kSearchCount);
  if (!line) return Failed("the result line is missing");
  line->SetText(u"");
  if (!action()) return Failed(what + ": the control is not on screen");
  const std::string searching = WideToUtf8(tunehaul::ui::kSearching);
  if (!op_.WaitFor(
          [&] {
            const std::string text = ResultText();
            // The kSearching placeholder does not count as an answer, and at least one row is
            // required, so a search that finds nothing fails after 20 s.
            return !text.empty() && text != searching && ResultRows() > 0;
          },
          20s)) {
    return Failed(what + " showed no results");
  }
  op_.Settle(200ms);
  return {};
}

platform::Status OperatorSteps::Search(const std::string& keyword) {
  return Searched("the search for \"" + keyword + "\"", [&] {
    if (!op_.Click(tunehaul::ui::kSearchEdit)) return false;
    // Only ASCII keywords can be typed this way; Return starts the search.
    op_.TypeAscii(keyword);
    op_.PressKey(GDK_KEY_Return);
    return true;
  });
}

platform::Status OperatorSteps::PickLanguage(int index) {
  if (!op_.PickComboItem(tunehaul::ui::kLanguageCombo, index)) {
    return Failed("the language box did not take item " + std::to_string(index));
  }
  // The filter applies to the next search: the search button searches the keyword again.
  return Searched("the search with the language filter",
                  [&] { return op_.Click(tunehaul::ui::kSearchButton); });
}

platform::Status OperatorSteps::NextPage() {
  return Searched("the next page", [&] { return op_.Click(tunehaul::ui::kNextPage); });
}

platform::Status OperatorSteps::TickRows(size_t count) {
  tunehaul::CSearchListCtrl* list = window_.SearchList();
  // Only the first `count` rows are ticked, and the step fails when the list has fewer.
  if (!list || list->GetRecordCount() < count) return Failed("too few rows to tick");
  for (size_t i = 0; i < count; ++i) {
    list->EnsureVisible(static_cast<int>(i));
    // Scrolling the row into view and settling comes before looking up the row's cells.
    op_.Settle(100ms);
    auto* cells = dynamic_cast<SkinUI::CSkinContainer*>(list->GetItemAt(i));
    // The check box is cell 0 of the row's container.
    auto* check = cells ? dynamic_cast<SkinUI::CSkinCheckBox*>(cells->GetItemAt(0)) : nullptr;
    if (!check || !op_.Click(*check))
      return Failed("row " + std::to_string(i) + " has no check box");
    if (!op_.WaitFor([&] { return check->GetCheck(); }, 3s)) {
      return Failed("row " + std::to_string(i) + " did not take the tick");
    }
  }
  return {};
}

platform::Status OperatorSteps::BatchDownload(size_t expected) {
  const size_t before = DownloadRows().size();
  if (!op_.Click(tunehaul::ui::kBatchDown))
    return Failed("the batch download button is not on screen");
  // Rows already on the download page do not count toward the target. With 2 rows already there
  // and 3 expected, the wait lasts until there are at least 5.
  if (!op_.WaitFor([&] { return DownloadRows().size() >= before + expected; }, 30s)) {
    return Failed("the batch download did not add " + std::to_string(expected) + " songs");
  }
  return {};
}

platform::Status OperatorSteps::ShowDownloads() {
  if (!op_.Click(tunehaul::ui::kDownloadOpt)) return Failed("the download tab is not on screen");
  // The download list is looked up once, before the tab has had time to show; the wait then polls
  // its visibility.
  const SkinUI::CSkinControl* list = window_.DownloadList();
  if (!op_.WaitFor([&] { return list && list->IsVisible(); }, 5s)) {
    return Failed("the download page did not show");
  }
  op_.Settle(200ms);
  return {};
}

platform::Result<std::vector<tunehaul::DownloadRow>> OperatorSteps::WaitForDownloads(
    std::chrono::milliseconds timeout, const std::function<void()>& whileRunning) {
  bool progressSeen = false;
  const bool done = op_.WaitFor(
      [&] {
        const auto rows = DownloadRows();
        // An empty list never counts as complete, so the wait cannot end before the downloads
        // appear.
        if (rows.empty()) return false;
        bool complete = true;
        for (const tunehaul::DownloadRow& row : rows) {
          // whileRunning runs at most once, inside the wait itself: the first time any row is
          // downloading at above 5 and below 80 percent. A download that jumps past that window
          // skips it.
          if (!progressSeen && row.state == tunehaul::download_state::kDownloading &&
              row.percent > 5 && row.percent < 80 && whileRunning) {
            progressSeen = true;
            whileRunning();
          }
          complete = complete && row.state == tunehaul::download_state::kComplete;
        }
        return complete;
      },
      timeout);
  if (!done) {
    std::string states;
    for (const tunehaul::DownloadRow& row : DownloadRows()) {
      // Each row is written as "taskId:state", with its reason in brackets when there is one.
      states += " " + std::to_string(row.taskId) + ":" + std::to_string(row.state) +
                (row.reason.empty() ? "" : " (" + WideToUtf8(row.reason) + ")");
    }
    return Failed("the downloads did not complete in time; states" + states);
  }
  // The settle lets the final states show before the rows are read again for the caller.
  op_.Settle(300ms);
  return DownloadRows();
}

}  // namespace songwarden_demo
