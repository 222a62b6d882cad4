// Shared fixtures of the song list tests: a window holding both lists (search results above,
// downloads below) on the headless backend, a host that records the message boxes and answers
// them as the test says, and the client's download parts over a scripted service.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/downloads/download_manager.h"
#include "client/downloads/song_list.h"
#include "client/framework/dialogs.h"
#include "client/framework/headless_backend.h"
#include "client/framework/skin_window.h"
#include "client/ui/download_list.h"
#include "client/ui/list_host.h"
#include "client/ui/search_list.h"
#include "client/web/account_service.h"
#include "tests/support/sandbox.h"

namespace uitest {

using platform::WString;

class RecordingHost : public tunehaul::IListHost {
 public:
  struct Message {
    WString text;
    WString caption;
    SkinUI::MessageBoxButtons buttons;
    int defaultButton;
  };

  SkinUI::MessageBoxResult ShowMessage(platform::WStringView text, platform::WStringView caption,
                                       SkinUI::MessageBoxButtons buttons,
                                       int defaultButton) override;
  void ShowLoginWindow() override { ++loginWindows; }
  SkinUI::IDesktop& Desktop() override { return desktop; }
  const SkinUI::CSkinWindow* OwnerWindow() const override { return window; }
  bool PostToUi(std::uint32_t msg, std::intptr_t wParam) override {
    return window != nullptr && window->PostMessage(msg, wParam);
  }

  SkinUI::HeadlessDesktop desktop;
  SkinUI::CSkinWindow* window = nullptr;
  std::vector<Message> messages;
  // The answers of the next boxes, in order; a box with none left gets its default button.
  std::deque<SkinUI::MessageBoxResult> answers;
  int loginWindows = 0;
};

// Builds the two lists for the skin's "SearchList" and "DownloadList" tags and hands the
// download list's posted messages back to it.
class ListsWindow : public SkinUI::CSkinWindow {
 public:
  using Factory = std::function<std::unique_ptr<SkinUI::CSkinControl>(std::string_view tag)>;
  explicit ListsWindow(Factory factory, std::string skinFile = "lists.xml")
      : factory_(std::move(factory)), skinFile_(std::move(skinFile)) {}

  WString GetWindowClassName() const override { return u"ListsTestWndClass"; }
  std::string GetSkinFile() const override { return skinFile_; }

  tunehaul::CSearchListCtrl* search = nullptr;
  tunehaul::CDownloadListCtrl* downloads = nullptr;
  // "type:name" of every notification that reached the window.
  std::vector<std::string> notifications;

 protected:
  std::unique_ptr<SkinUI::CSkinControl> CreateControl(std::string_view tag) override;
  void Notify(SkinUI::SkinNotify& notify) override;
  bool MessageFilter(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

 private:
  Factory factory_;
  std::string skinFile_;
};

// The test window's skin ("lists.xml"): both lists with their columns, on the product's images.
std::string ListsSkinXml();
// The download list element with its columns, for skins of other shapes (benchmarks).
std::string DownloadListXml();
// One list filling a window tall enough for 40 rows ("search-shot.xml", "download-shot.xml").
std::string SearchShotSkinXml();
std::string DownloadShotSkinXml();
// Writes the skin into `resources`/skin with the product images beside it, and makes it the
// resource folder.
void InstallSkin(const std::filesystem::path& resources);

// The client's download parts over a service of the test's choosing, files in a sandbox.
struct DownloadParts {
  DownloadParts(tunehaul::IDownloadService& service, const std::filesystem::path& data,
                std::function<tunehaul::DownloadCheck(platform::WStringView, platform::WStringView)>
                    authorize = {});
  ~DownloadParts();

  std::atomic<int> maxDown{3};
  std::filesystem::path cacheDir;
  std::unique_ptr<tunehaul::DownloadManager> manager;
  std::unique_ptr<tunehaul::SongList> songs;
};

// Makes the lists for a window's "SearchList" and "DownloadList" tags over these parts.
ListsWindow::Factory ListControls(DownloadParts& parts, const tunehaul::AccountService& account,
                                  tunehaul::IListHost& host);

// A song of the catalogue as the search gives it.
tunehaul::SongRecord Song(int n, bool isFree = true);

// The centre of a control, where a user clicks it.
inline SkinUI::SkinPoint Centre(const SkinUI::CSkinControl& control) {
  const SkinUI::SkinRect& r = control.GetPos();
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

}  // namespace uitest
