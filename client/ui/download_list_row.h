// One row of the download list as the list control shows it: the check box, the song's fields,
// the progress bar with its percent, speed, time left and the four small buttons. A row is made
// for every song the filter shows, but its cells exist only while it is in view: a list of ten
// thousand songs holds ten thousand of these rows and the cells of the twenty or so on screen.
#pragma once

#include <cstdint>

#include "client/downloads/downstate_listener.h"
#include "client/framework/skin_list.h"

namespace tunehaul {

class CDownloadListRow : public SkinUI::CSkinListElement {
 public:
  // `source` is the list's row this one shows (owned by the list, which reads it under its lock).
  explicit CDownloadListRow(DownloadRow* source, std::int32_t taskId);

  DownloadRow* Source() const { return source_; }
  bool IsTicked() const { return ticked_; }
  // Ticks the row, and its check box when built, without a notification.
  void SetTicked(bool ticked);
  // The check box was clicked: takes its state.
  void TakeCheckBoxState();

  bool IsBuilt() const { return GetCount() > 0; }
  // Creates the ten cells; their notifications go to `receiver` (the list).
  void Build(SkinUI::CSkinControl* receiver);
  // Destroys the cells (the row left the view); the tick is kept.
  void Drop();
  // Shows these values (a copy of the source, taken under the list's lock).
  void Fill(const DownloadRow& values);

 private:
  DownloadRow* source_;
  bool ticked_ = false;
};

// The texts the row shows for a value, as the list formats them.
platform::WString RowSizeText(const DownloadRow& row);
platform::WString RowPercentText(float percent);
// The progress bar's value (0 to 1000) for a percent.
int RowProgressValue(float percent);

}  // namespace tunehaul
