// The desktop pieces windows ask for: message boxes, popup menus returning a command, the folder
// chooser, the tray icon, and opening files and folders with the desktop's applications. Windows
// reach them through the IDesktop interface; the GTK
// implementation shows real dialogs, the headless one records what was asked and answers
// through hooks (tests).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/framework/skin_window.h"

namespace SkinUI {

enum class MessageBoxButtons { Ok, OkCancel, YesNo };

// The answers carry the numbers callers compare (OK 1, Cancel 2, Yes 6, No 7).
enum class MessageBoxResult { Ok = 1, Cancel = 2, Yes = 6, No = 7 };

struct MessageBoxRequest {
  const CSkinWindow* owner = nullptr;  // the dialog stays above it; nullptr: no owner
  WString text;
  WString caption;
  MessageBoxButtons buttons = MessageBoxButtons::Ok;
  int defaultButton = 0;  // 0: the first button, 1: the second
};

// The buttons of a box, in order, as answers.
std::vector<MessageBoxResult> ButtonsOf(MessageBoxButtons buttons);
// The answer of the default button (the first one when the index is out of range).
MessageBoxResult DefaultAnswer(const MessageBoxRequest& request);

struct MenuItem {
  WString text;  // "&" marks the access key ("退出(&X)"); "&&" is a literal "&"
  std::uint32_t command = 0;
  bool separator = false;
  bool disabled = false;
};

struct PopupMenuRequest {
  const CSkinWindow* owner = nullptr;
  std::vector<MenuItem> items;
  SkinPoint screenPoint;  // top-left corner of the menu, screen coordinates
  int defaultItem = -1;   // shown in bold; -1: none
};

enum class TrayEventKind { LeftButtonDown, RightButtonDown, Command };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::LeftButtonDown;
  std::uint32_t command = 0;  // for Command: the chosen item of the tray's own menu
};
using TrayCallback = std::function<void(const TrayEvent&)>;

// The notification-area icon of a window; removed when destroyed.
class ITrayIcon {
 public:
  virtual ~ITrayIcon() = default;
  virtual void SetTip(const WString& tip) = 0;
  // The menu a desktop without a clickable tray shows by itself (an indicator), with the
  // window toggle in front; its choices arrive as Command events. Ignored where the program
  // shows the menu on a right click.
  virtual void SetMenu(std::vector<MenuItem> items) = 0;
};

// The first item of an indicator's menu, which shows or hides the window.
inline constexpr std::u16string_view kTrayToggleText = u"显示/隐藏窗口";

struct TrayIconSpec {
  std::string id = "tunehaul";     // the indicator's identity on the session bus
  std::filesystem::path iconFile;  // PNG
  WString tip;
  WString toggleText{kTrayToggleText};  // the indicator menu's window toggle
};

class IDesktop {
 public:
  virtual ~IDesktop() = default;
  virtual MessageBoxResult MessageBox(const MessageBoxRequest& request) = 0;
  // The same box from its parts.
  MessageBoxResult MessageBox(const CSkinWindow* owner, WStringView text, WStringView caption,
                              MessageBoxButtons buttons = MessageBoxButtons::Ok,
                              int defaultButton = 0) {
    return MessageBox(
        MessageBoxRequest{owner, WString(text), WString(caption), buttons, defaultButton});
  }
  // Shows the menu and waits for a choice: the item's command, or 0 when dismissed.
  virtual std::uint32_t TrackPopupMenu(const PopupMenuRequest& request) = 0;
  // The chosen folder, or nothing when the user cancelled.
  virtual std::optional<WString> BrowseForFolder(const CSkinWindow* owner,
                                                 const WString& title) = 0;
  // Adds the icon; `callback` runs on the UI thread for clicks and indicator menu choices.
  virtual platform::Result<std::unique_ptr<ITrayIcon>> AddTrayIcon(const TrayIconSpec& spec,
                                                                   TrayCallback callback) = 0;
  // The pointer's position on screen (where a tray menu opens).
  virtual SkinPoint GetCursorPos() = 0;
  // The most milliseconds between the two clicks of a double click.
  virtual std::uint32_t GetDoubleClickTime() = 0;

  // How opening a file with its default application went.
  enum class OpenFileStatus { Opened, NoApplication, Failed };
  struct OpenFileResult {
    OpenFileStatus status = OpenFileStatus::Failed;
    std::string problem;  // why not, for people and the log; empty when opened
  };
  // Opens the file with the desktop's default application for its type.
  virtual OpenFileResult OpenFile(const std::filesystem::path& file) = 0;
  // Shows the desktop's chooser of an application to open the file with (owned by `owner`, may
  // be nullptr); returns once the user chose (and the file was opened) or cancelled; an error
  // when the chooser could not be shown or the launch failed.
  virtual platform::Status ShowOpenWith(const CSkinWindow* owner,
                                        const std::filesystem::path& file) = 0;
  // Shows the folder in the desktop's file manager.
  virtual platform::Status OpenFolder(const std::filesystem::path& folder) = 0;
  // Opens a web page (an http or https URI) in the desktop's browser.
  virtual platform::Status OpenUri(const std::string& uri) = 0;
};

// The same names at namespace level, for callers that spell them without the class.
using OpenFileStatus = IDesktop::OpenFileStatus;
using OpenFileResult = IDesktop::OpenFileResult;

// Records every request and answers through hooks; without a hook, as a user who presses
// Enter or Escape would: the default button, no menu choice, a cancelled folder chooser; files
// and folders open, and the "open with" chooser ends without an error.
class HeadlessDesktop : public IDesktop {
 public:
  struct FolderRequest {
    const CSkinWindow* owner;
    WString title;
  };
  struct TrayRecord {
    TrayIconSpec spec;
    std::vector<MenuItem> menu;
    bool present = true;
    TrayCallback callback;
  };

  MessageBoxResult MessageBox(const MessageBoxRequest& request) override;
  std::uint32_t TrackPopupMenu(const PopupMenuRequest& request) override;
  std::optional<WString> BrowseForFolder(const CSkinWindow* owner, const WString& title) override;
  platform::Result<std::unique_ptr<ITrayIcon>> AddTrayIcon(const TrayIconSpec& spec,
                                                           TrayCallback callback) override;
  SkinPoint GetCursorPos() override { return cursorPos; }
  std::uint32_t GetDoubleClickTime() override { return doubleClickTime; }
  OpenFileResult OpenFile(const std::filesystem::path& file) override;
  platform::Status ShowOpenWith(const CSkinWindow* owner,
                                const std::filesystem::path& file) override;
  platform::Status OpenFolder(const std::filesystem::path& folder) override;
  platform::Status OpenUri(const std::string& uri) override;

  SkinPoint cursorPos;
  std::uint32_t doubleClickTime = 500;

  // Hooks; an answer the box does not offer (Yes for an OK box) is an error of the test and
  // is replaced by the default answer.
  std::function<MessageBoxResult(const MessageBoxRequest&)> onMessageBox;
  std::function<std::uint32_t(const PopupMenuRequest&)> onPopupMenu;
  std::function<std::optional<WString>(const FolderRequest&)> onBrowseForFolder;
  std::function<OpenFileResult(const std::filesystem::path&)> onOpenFile;
  std::function<platform::Status(const std::filesystem::path&)> onShowOpenWith;
  std::function<platform::Status(const std::filesystem::path&)> onOpenFolder;
  std::function<platform::Status(const std::string&)> onOpenUri;
  // An error refuses the tray icon (a desktop without a tray).
  std::function<platform::Status(const TrayIconSpec&)> onAddTrayIcon;

  std::vector<MessageBoxRequest> messageBoxes;
  std::vector<PopupMenuRequest> popupMenus;
  std::vector<FolderRequest> folderRequests;
  std::vector<std::filesystem::path> openedFiles;    // OpenFile, whatever the answer
  std::vector<std::filesystem::path> openWithFiles;  // ShowOpenWith
  std::vector<std::filesystem::path> openedFolders;  // OpenFolder
  std::vector<std::string> openedUris;               // OpenUri
  // Every tray icon added, in order; `present` turns false when the icon is removed.
  std::vector<std::shared_ptr<TrayRecord>> trayIcons;

  // Acts as the user on the last tray icon that is present; false when there is none.
  bool ClickTray(TrayEventKind kind, std::uint32_t command = 0);
};

// Converts "&"-marked access keys to GTK's "_" form: "退出(&X)" -> "退出(_X)", "a&&b" -> "a&b",
// "x_y" -> "x__y".
std::string MenuTextToMnemonic(WStringView text);

}  // namespace SkinUI
