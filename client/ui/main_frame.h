// The main window: the catalogue page (search box, filters, result list with paging and batch
// download) and the download page (download list with its view options and batch buttons), the
// user's login state, and the window's own buttons. It hosts the two lists (their IListHost) and
// receives the search worker's results (ISearchNotifier) and the notice poll's notices
// (INoticeSink), which it hands to its UI thread; it stops receiving both when it is destroyed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/downloads/download_manager.h"
#include "client/downloads/song_list.h"
#include "client/framework/dialogs.h"
#include "client/framework/skin_window.h"
#include "client/shell/app_settings.h"
#include "client/ui/download_list.h"
#include "client/ui/hand_over.h"
#include "client/ui/list_host.h"
#include "client/ui/search_list.h"
#include "client/web/account_service.h"
#include "client/web/search_service.h"

namespace tunehaul {

// What the main window works with; everything outlives the window.
struct MainFrameParts {
  SongList& songs;
  DownloadManager& downloads;
  AccountService& account;
  SearchService& search;
  const CAppSettings& settings;
  SkinUI::IDesktop& desktop;
  // The login and settings windows, run modally over the main window; empty while there are
  // none.
  std::function<void(SkinUI::CSkinWindow& owner)> showLogin;
  std::function<void(SkinUI::CSkinWindow& owner)> showSettings;
  // What shows a notice of the notice poll (the notice window; may be empty).
  std::function<void(SkinUI::CSkinWindow& owner, const NoticeRecord& notice)> showNotice;
  // The song-library web server ("http://host[:port]"), for the help and register pages.
  platform::WString webServer;
  // The tray's icon (a PNG); no tray icon when empty or when the desktop has no tray.
  std::filesystem::path trayIcon;
  // Milliseconds from a fixed start, for telling a double click on the tray icon from two
  // clicks; steady time when empty.
  std::function<std::uint64_t()> tickCount;
  // Called when the window closes (every exit ends here): the application ends its loop.
  std::function<void()> closed;
};

class CMainFrame : public SkinUI::CSkinWindow,
                   public ISearchNotifier,
                   public INoticeSink,
                   public IListHost {
 public:
  explicit CMainFrame(MainFrameParts parts);
  ~CMainFrame() override;

  platform::WString GetWindowClassName() const override;
  std::string GetSkinFile() const override;

  // Runs a command of the window's menu (settings, login, logout, exit).
  void RunCommand(unsigned command);
  // Starts a search for the keyword (blank keywords start nothing).
  void StartSearch(platform::WStringView keyword);
  // Shows the login state: the login buttons, or the user's welcome and membership.
  void RefreshUser();
  // The update notice line ("最近更新：… | 本次更新：… 条"); any thread: it is shown on the UI
  // thread.
  void PostUpdateNotice(platform::WString text);
  // A later launch asked for the window: shown and restored when hidden or minimised, then
  // brought to the front. Any thread.
  void PostBringToFront();
  // A problem for the operator (a damaged file moved aside, a service that cannot start),
  // shown once in a message box over the window. Any thread.
  void PostProblem(platform::WString text);

  CSearchListCtrl* SearchList() const { return searchList_; }
  CDownloadListCtrl* DownloadList() const { return downloadList_; }

  // ISearchNotifier (the search worker's thread).
  void OnSearchItem(std::unique_ptr<SongRecord> song) override;
  void OnSearchTotal(int total) override;
  void OnSearchFailed() override;

  // INoticeSink (the account service's notice thread): shown on the UI thread.
  void OnNotice(std::unique_ptr<NoticeRecord> notice) override;

  // IListHost.
  SkinUI::MessageBoxResult ShowMessage(platform::WStringView text, platform::WStringView caption,
                                       SkinUI::MessageBoxButtons buttons,
                                       int defaultButton) override;
  void ShowLoginWindow() override;
  SkinUI::IDesktop& Desktop() override { return parts_.desktop; }
  const SkinUI::CSkinWindow* OwnerWindow() const override { return this; }
  bool PostToUi(std::uint32_t msg, std::intptr_t wParam) override;

  // The tray icon, or nullptr when there is none.
  SkinUI::ITrayIcon* TrayIcon() const { return tray_.get(); }
  // Why there is no tray icon (empty when there is one or none was asked for).
  const std::string& TrayProblem() const { return trayProblem_; }

 protected:
  std::unique_ptr<SkinUI::CSkinControl> CreateControl(std::string_view tag) override;
  void InitWindow() override;
  void Notify(SkinUI::SkinNotify& notify) override;
  void OnClick(SkinUI::SkinNotify& notify) override;
  void OnSize(int width, int height) override;
  void OnClose() override;
  bool MessageFilter(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;
  std::intptr_t HandleMessage(std::uint32_t msg, std::intptr_t wParam,
                              std::intptr_t lParam) override;

 private:
  void SetText(platform::WStringView name, platform::WString text);
  void Show(platform::WStringView name, bool visible);
  bool OnEditKey(platform::WStringView edit, const SkinUI::SkinEvent& event);
  // Paging: empties the list and says "searching" before a page is asked for.
  void BeforePage();
  void GotoPageFromEdit();
  void ShowResults(int total);
  void BatchDownload();
  void SetCheck(platform::WStringView name, bool checked);
  void AddTrayIcon();
  void OnTray(const SkinUI::TrayEvent& event);
  // Shows a hidden or minimised window (maximised again when it was), or hides a shown one.
  void ToggleShown();
  // The window's menu at a point on screen; the chosen command, or 0.
  unsigned TrackMenu(SkinUI::SkinPoint at, int defaultItem);
  std::uint64_t Now() const;
  void ShowNotices();
  void OpenPage(platform::WStringView path);
  void BringToFront();
  void ShowProblems();

  MainFrameParts parts_;
  bool initialised_ = false;
  CSearchListCtrl* searchList_ = nullptr;
  CDownloadListCtrl* downloadList_ = nullptr;

  std::unique_ptr<SkinUI::ITrayIcon> tray_;
  std::string trayProblem_;
  std::uint64_t lastTrayClick_ = 0;

  // Handed over by other threads, shown when their message arrives.
  HandOver<platform::WString> updateNotices_;        // the background worker
  HandOver<std::unique_ptr<NoticeRecord>> notices_;  // the notice poll
  HandOver<platform::WString> problems_;             // any thread
  HandOver<std::unique_ptr<SongRecord>> pending_;    // the search worker
};

}  // namespace tunehaul
