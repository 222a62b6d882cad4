// The desktop pieces on GTK: message boxes (GtkMessageDialog), popup menus (GtkMenu in a nested
// loop), the folder chooser (GtkFileChooserDialog), the tray icon (a GtkStatusIcon where the
// desktop has an XEmbed tray, otherwise an Ayatana AppIndicator), and files and folders opened
// with the applications GIO registers as their types' defaults, or with one chosen in the
// "open with" chooser (GtkAppChooserDialog). A path reaches the application as one argument of
// its launch, never through a shell.
#pragma once

#include "client/framework/dialogs.h"
#include "client/framework/gtk_backend.h"

typedef struct _GtkWidget GtkWidget;

namespace SkinUI {

// Button texts of message boxes and folder chooser.
inline constexpr std::u16string_view kButtonOk = u"确定";
inline constexpr std::u16string_view kButtonCancel = u"取消";
inline constexpr std::u16string_view kButtonYes = u"是";
inline constexpr std::u16string_view kButtonNo = u"否";
inline constexpr std::u16string_view kButtonChoose = u"选择";

class GtkDesktop : public IDesktop {
 public:
  explicit GtkDesktop(GtkBackend& backend) : backend_(backend) {}

  // A box closed without a button answers Cancel, or No for a Yes/No box (the answer that
  // changes nothing); an OK box answers OK.
  MessageBoxResult MessageBox(const MessageBoxRequest& request) override;
  std::uint32_t TrackPopupMenu(const PopupMenuRequest& request) override;
  std::optional<WString> BrowseForFolder(const CSkinWindow* owner, const WString& title) override;
  platform::Result<std::unique_ptr<ITrayIcon>> AddTrayIcon(const TrayIconSpec& spec,
                                                           TrayCallback callback) override;
  SkinPoint GetCursorPos() override;
  // The desktop's setting (gtk-double-click-time).
  std::uint32_t GetDoubleClickTime() override;
  OpenFileResult OpenFile(const std::filesystem::path& file) override;
  // The chooser is modal over the owner's window and lists every application, those for the
  // file's type first; GTK remembers the choice as the type's last used application.
  platform::Status ShowOpenWith(const CSkinWindow* owner,
                                const std::filesystem::path& file) override;
  // Refuses what is not a folder, so that no file's application starts from here.
  platform::Status OpenFolder(const std::filesystem::path& folder) override;
  // The desktop's browser (the default handler of the URI's scheme); http and https only.
  platform::Status OpenUri(const std::string& uri) override;

  // Gives way at once, as if the user closed it, to the message box, chooser or menu shown now
  // (the program is asked to end and must not wait for an answer).
  void DismissOpen();
  // The dialog or menu being shown now, or nullptr (for tests that answer it).
  GtkWidget* GetOpenDialog() const { return openDialog_; }
  GtkWidget* GetOpenMenu() const { return openMenu_; }

 private:
  GtkBackend& backend_;
  GtkWidget* openDialog_ = nullptr;
  GtkWidget* openMenu_ = nullptr;
};

// Whether the screen has an XEmbed notification area (a tray that takes status icons).
bool HasXEmbedTray();
// The menu an indicator icon offers, or nullptr for a status icon (tests).
GtkWidget* GetIndicatorMenu(const ITrayIcon& icon);

}  // namespace SkinUI
