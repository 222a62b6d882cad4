/*
 * Implements the headless desktop, which records every dialog, menu, folder, file, URI and tray
 * request in its public vectors and answers through optional hooks, plus the button helpers and
 * the access-key converter. Hook answers for message boxes and popup menus are checked against
 * what the request offers, falling back to the default button or to 0. Each tray icon's TrayRecord
 * is shared between the desktop's trayIcons list and the HeadlessTrayIcon handed out, so ClickTray
 * can tell whether its owner has already destroyed the icon.
 */
#include "client/framework/dialogs.h"

#include <algorithm>

namespace SkinUI {
namespace {

// Writes tip and menu changes into the shared record; destroying it marks the record not present,
// but the record stays in trayIcons.
class HeadlessTrayIcon : public ITrayIcon {
 public:
  explicit HeadlessTrayIcon(std::shared_ptr<HeadlessDesktop::TrayRecord> record)
      : record_(std::move(record)) {}
  ~HeadlessTrayIcon() override { record_->present = false; }
  void SetTip(const WString& tip) override { record_->spec.tip = tip; }
  void SetMenu(std::vector<MenuItem> items) override { record_->menu = std::move(items); }

 private:
  std::shared_ptr<HeadlessDesktop::TrayRecord> record_;
};

}  // namespace

std::vector<MessageBoxResult> ButtonsOf(MessageBoxButtons buttons) {
  switch (buttons) {
    case MessageBoxButtons::Ok:
      return {MessageBoxResult::Ok};
    case MessageBoxButtons::OkCancel:
      return {MessageBoxResult::Ok, MessageBoxResult::Cancel};
    case MessageBoxButtons::YesNo:
      return {MessageBoxResult::Yes, MessageBoxResult::No};
  }
  // Reached only for a value outside the three enumerators; it falls back to a single OK button.
  return {MessageBoxResult::Ok};
}

MessageBoxResult DefaultAnswer(const MessageBoxRequest& request) {
  std::vector<MessageBoxResult> buttons = ButtonsOf(request.buttons);
  // Example: OkCancel with defaultButton 1 gives Cancel; with 2 or -1 it gives Ok, the first
  // button.
  if (request.defaultButton < 0 || static_cast<size_t>(request.defaultButton) >= buttons.size())
    return buttons.front();
  return buttons[static_cast<size_t>(request.defaultButton)];
}

MessageBoxResult HeadlessDesktop::MessageBox(const MessageBoxRequest& request) {
  messageBoxes.push_back(request);
  if (!onMessageBox) return DefaultAnswer(request);
  MessageBoxResult answer = onMessageBox(request);
  // An answer the box does not offer, such as Yes for an OK box, is replaced by the default
  // answer.
  std::vector<MessageBoxResult> offered = ButtonsOf(request.buttons);
  if (std::find(offered.begin(), offered.end(), answer) == offered.end())
    return DefaultAnswer(request);
  return answer;
}

std::uint32_t HeadlessDesktop::TrackPopupMenu(const PopupMenuRequest& request) {
  popupMenus.push_back(request);
  if (!onPopupMenu) return 0;
  std::uint32_t chosen = onPopupMenu(request);
  // Only an enabled item's command can be chosen.
  bool offered = std::any_of(request.items.begin(), request.items.end(), [&](const MenuItem& i) {
    return !i.separator && !i.disabled && i.command == chosen;
  });
  // A separator's or disabled item's command, or one no item has, comes back as 0, the same as a
  // dismissed menu.
  return offered ? chosen : 0;
}

std::optional<WString> HeadlessDesktop::BrowseForFolder(const CSkinWindow* owner,
                                                        const WString& title) {
  folderRequests.push_back(FolderRequest{owner, title});
  if (!onBrowseForFolder) return std::nullopt;
  // The hook receives the request just recorded, with its owner and title.
  return onBrowseForFolder(folderRequests.back());
}

IDesktop::OpenFileResult HeadlessDesktop::OpenFile(const std::filesystem::path& file) {
  openedFiles.push_back(file);
  if (!onOpenFile) return OpenFileResult{OpenFileStatus::Opened, {}};
  return onOpenFile(file);
}

platform::Status HeadlessDesktop::ShowOpenWith(const CSkinWindow*,
                                               const std::filesystem::path& file) {
  openWithFiles.push_back(file);
  if (!onShowOpenWith) return {};
  return onShowOpenWith(file);
}

platform::Status HeadlessDesktop::OpenFolder(const std::filesystem::path& folder) {
  openedFolders.push_back(folder);
  if (!onOpenFolder) return {};
  return onOpenFolder(folder);
}

platform::Status HeadlessDesktop::OpenUri(const std::string& uri) {
  openedUris.push_back(uri);
  if (!onOpenUri) return {};
  return onOpenUri(uri);
}

platform::Result<std::unique_ptr<ITrayIcon>> HeadlessDesktop::AddTrayIcon(const TrayIconSpec& spec,
                                                                          TrayCallback callback) {
  if (onAddTrayIcon) {
    // A hook error returns before anything is recorded, so trayIcons holds only icons that were
    // added.
    if (platform::Status added = onAddTrayIcon(spec); !added) return added.error();
  }
  auto record = std::make_shared<TrayRecord>();
  record->spec = spec;
  record->callback = std::move(callback);
  trayIcons.push_back(record);
  return std::unique_ptr<ITrayIcon>(std::make_unique<HeadlessTrayIcon>(record));
}

bool HeadlessDesktop::ClickTray(TrayEventKind kind, std::uint32_t command) {
  for (auto it = trayIcons.rbegin(); it != trayIcons.rend(); ++it) {
    if (!(*it)->present) continue;
    // A copy: the callback may remove the icon.
    TrayCallback callback = (*it)->callback;
    // Returns true once a present icon is found, even when it has no callback.
    if (callback) callback(TrayEvent{kind, command});
    return true;
  }
  return false;
}

// A lone '&' at the end of the text is dropped. Tracing "a&&b_": "&&" yields '&' and '_' is
// doubled, giving "a&b__".
std::string MenuTextToMnemonic(WStringView text) {
  WString out;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'&') {
      if (i + 1 < text.size() && text[i + 1] == u'&') {
        out += u'&';
        ++i;
      } else if (i + 1 < text.size()) {
        out += u'_';
      }
      continue;
    }
    if (c == u'_') out += u'_';
    out += c;
  }
  return platform::WideToUtf8(out);
}

}  // namespace SkinUI
