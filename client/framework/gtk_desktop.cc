/*
 * Carries out the desktop services on GTK and GIO: message boxes, the folder chooser and the "open
 * with" chooser run through gtk_dialog_run, and popup menus run in a GMainLoop of their own. Files
 * and folders are opened by asking GIO for the content type, looking up that type's default
 * application, and launching it with the file. While a dialog or menu runs, it is recorded in
 * openDialog_ or openMenu_, so DismissOpen can answer it from inside the nested loop. AddTrayIcon
 * picks a GtkStatusIcon when an X11 XEmbed tray owns its selection, and otherwise an AppIndicator
 * whose menu starts with the window toggle; both report to the TrayCallback they hold.
 */
#include "client/framework/gtk_desktop.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
// Xlib's Status macro would stand in for platform::Status below.
#undef Status

#include <algorithm>
#include <memory>
#include <string>

namespace SkinUI {
namespace {

// The result is a temporary, so its c_str() stays valid only to the end of the calling statement;
// that is long enough for the GTK setters below.
std::string U8(WStringView text) {
  return platform::WideToUtf8(WString(text));
}

// The answer a box closed by its window button gives.
MessageBoxResult ClosedAnswer(MessageBoxButtons buttons) {
  // Each case gives the least committal answer. For example, a YesNo box closed by Escape or by
  // DismissOpen gives No. The return after the switch covers a value outside the enumerators.
  switch (buttons) {
    case MessageBoxButtons::Ok:
      return MessageBoxResult::Ok;
    case MessageBoxButtons::OkCancel:
      return MessageBoxResult::Cancel;
    case MessageBoxButtons::YesNo:
      return MessageBoxResult::No;
  }
  return MessageBoxResult::Cancel;
}

// The same answer's integer value becomes the GTK response id in MessageBox, which keeps each
// label paired with its result.
std::u16string_view ButtonText(MessageBoxResult answer) {
  switch (answer) {
    case MessageBoxResult::Ok:
      return kButtonOk;
    case MessageBoxResult::Cancel:
      return kButtonCancel;
    case MessageBoxResult::Yes:
      return kButtonYes;
    case MessageBoxResult::No:
      return kButtonNo;
  }
  return kButtonOk;
}

// Owns a GObject reference.
struct GObjectUnref {
  // unique_ptr calls its deleter only on a non-null pointer, so a failed query or lookup held in a
  // GObjectPtr needs no check.
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// The message of a GError, which it frees.
std::string TakeMessage(GError* error) {
  // A null error still yields a message. g_clear_error frees the error through this local copy, so
  // the caller must not use its own pointer afterwards.
  std::string message = error ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

// What the desktop knows of a file or folder: its content type ("inode/directory" for a
// folder) and whether it is a folder.
struct DesktopFileInfo {
  std::string contentType;
  bool folder = false;
};

// Asks for both attributes in one query, so a missing or unreadable file fails here with GIO's
// message. An empty content type is also made an error, which means every success can go straight
// to the default-application lookup.
platform::Result<DesktopFileInfo> QueryFile(GFile* file) {
  GError* error = nullptr;
  GObjectPtr<GFileInfo> info(g_file_query_info(
      file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
      G_FILE_QUERY_INFO_NONE, nullptr, &error));
  if (!info) return platform::Error{TakeMessage(error), 0};
  DesktopFileInfo result;
  if (const char* type = g_file_info_get_content_type(info.get())) result.contentType = type;
  // The folder flag comes from the file type, separate from the content type; OpenFolder refuses
  // anything without it.
  result.folder = g_file_info_get_file_type(info.get()) == G_FILE_TYPE_DIRECTORY;
  if (result.contentType.empty()) {
    return platform::Error{
        "the desktop cannot tell the type of '" + std::string(g_file_peek_path(file)) + "'", 0};
  }
  return result;
}

// Starts `app` on the file, the file given as one argument (a path or URI, as the application
// asks), with the display and startup notice GDK's launch context gives.
platform::Status Launch(GAppInfo* app, GFile* file) {
  // With no default display, a plain GIO context is used, and it carries no timestamp.
  GdkDisplay* display = gdk_display_get_default();
  GObjectPtr<GAppLaunchContext> context(
      display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
              : g_app_launch_context_new());
  // The timestamp of the event being handled lets the window manager treat the new window as the
  // answer to the user's action.
  if (display)
    gdk_app_launch_context_set_timestamp(GDK_APP_LAUNCH_CONTEXT(context.get()),
                                         gtk_get_current_event_time());
  // The list borrows `file` without taking a reference. g_list_free frees only the list node and
  // leaves the GFile to its owner.
  GList* files = g_list_prepend(nullptr, file);
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch(app, files, context.get(), &error);
  g_list_free(files);
  if (!launched) {
    const char* name = g_app_info_get_name(app);
    return platform::Error{
        "cannot start " + std::string(name ? name : "the application") + ": " + TakeMessage(error),
        0};
  }
  return {};
}

// Returns a new pixbuf reference, or nullptr. The load error is dropped, and the caller reports
// only the path.
GdkPixbuf* LoadIcon(const std::filesystem::path& file) {
  return gdk_pixbuf_new_from_file(file.c_str(), nullptr);
}

// GtkStatusIcon is deprecated in GTK 3 but is the only way to reach an XEmbed tray.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class StatusTrayIcon : public ITrayIcon {
 public:
  // Takes over the reference to `icon`, which the destructor releases. `this` is the signal's
  // data, so the object must stay at this address while connected.
  StatusTrayIcon(GtkStatusIcon* icon, TrayCallback callback)
      : icon_(icon), callback_(std::move(callback)) {
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(OnPress), this);
  }
  // Disconnects first so no press can reach a destroyed object, then hides the icon so it leaves
  // the tray before its reference is dropped.
  ~StatusTrayIcon() override {
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }
  void SetTip(const WString& tip) override {
    gtk_status_icon_set_tooltip_text(icon_, U8(tip).c_str());
  }
  // The items are discarded: a status icon reports a right click as RightButtonDown and shows no
  // menu of its own.
  void SetMenu(std::vector<MenuItem>) override {}

 private:
  // Only single presses count, because double and triple presses arrive with other event types.
  // Button 1 maps to LeftButtonDown and button 3 to RightButtonDown, and any other button is left
  // unhandled. TRUE ends GTK's handling of the press.
  static gboolean OnPress(GtkStatusIcon*, GdkEventButton* event, StatusTrayIcon* self) {
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    TrayEventKind kind;
    if (event->button == 1)
      kind = TrayEventKind::LeftButtonDown;
    else if (event->button == 3)
      kind = TrayEventKind::RightButtonDown;
    else
      return FALSE;
    // Calls a copy of the callback, so the function object stays alive even if the call destroys
    // this icon.
    TrayCallback callback = self->callback_;
    if (callback) callback(TrayEvent{kind, 0});
    return TRUE;
  }

  GtkStatusIcon* icon_;
  TrayCallback callback_;
};
#pragma GCC diagnostic pop

// Owns the AppIndicator reference. Each SetMenu rebuilds the whole menu from items_, so the toggle
// always stays first.
class IndicatorTrayIcon : public ITrayIcon {
 public:
  IndicatorTrayIcon(AppIndicator* indicator, WString toggleText, TrayCallback callback)
      : indicator_(indicator), toggleText_(std::move(toggleText)), callback_(std::move(callback)) {
    BuildMenu();
  }
  // The passive status takes the indicator off the panel before its reference is dropped.
  ~IndicatorTrayIcon() override {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  void SetTip(const WString& tip) override { app_indicator_set_title(indicator_, U8(tip).c_str()); }
  void SetMenu(std::vector<MenuItem> items) override {
    items_ = std::move(items);
    BuildMenu();
  }
  GtkWidget* GetMenu() const { return GTK_WIDGET(app_indicator_get_menu(indicator_)); }

 private:
  // The indicator has no clicks of its own: its menu starts with the window toggle, which acts
  // as the left click does elsewhere.
  void BuildMenu() {
    GtkWidget* menu = gtk_menu_new();
    // The toggle carries command 0 and kind LeftButtonDown, so the callback sees it exactly as a
    // left click on a status icon.
    Append(menu, toggleText_, 0, TrayEventKind::LeftButtonDown);
    // A separator follows the toggle only when items follow. For example, {Open, separator, Quit}
    // gives toggle, separator, Open, separator, Quit.
    if (!items_.empty()) gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    for (const MenuItem& item : items_) {
      if (item.separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* widget = Append(menu, item.text, item.command, TrayEventKind::Command);
      gtk_widget_set_sensitive(widget, !item.disabled);
    }
    gtk_widget_show_all(menu);
    // The newly built menu replaces the one the indicator showed before.
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
  }

  GtkWidget* Append(GtkWidget* menu, const WString& text, std::uint32_t command,
                    TrayEventKind kind) {
    // The command and kind are stored on the widget itself, so one OnActivate serves every item;
    // the kind is stored as its integer value.
    GtkWidget* widget = gtk_menu_item_new_with_mnemonic(MenuTextToMnemonic(text).c_str());
    g_object_set_data(G_OBJECT(widget), "skinui-command", GUINT_TO_POINTER(command));
    g_object_set_data(G_OBJECT(widget), "skinui-kind", GINT_TO_POINTER(static_cast<int>(kind)));
    g_signal_connect(widget, "activate", G_CALLBACK(OnActivate), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    return widget;
  }

  // Reads back the two values Append stored and passes them to a copy of the callback.
  static void OnActivate(GtkMenuItem* item, IndicatorTrayIcon* self) {
    auto kind = static_cast<TrayEventKind>(
        GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "skinui-kind")));
    auto command = static_cast<std::uint32_t>(
        GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "skinui-command")));
    TrayCallback callback = self->callback_;
    if (callback) callback(TrayEvent{kind, command});
  }

  AppIndicator* indicator_;
  WString toggleText_;
  TrayCallback callback_;
  std::vector<MenuItem> items_;
};

}  // namespace

// Cancelling the menu emits its deactivate, which ends TrackPopupMenu's loop on the next idle
// pass. The DELETE_EVENT response ends gtk_dialog_run, and MessageBox turns that response into
// ClosedAnswer. Both fields are null outside those runs, so the call does nothing when nothing is
// open.
void GtkDesktop::DismissOpen() {
  if (openMenu_ != nullptr) gtk_menu_shell_cancel(GTK_MENU_SHELL(openMenu_));
  if (openDialog_ != nullptr)
    gtk_dialog_response(GTK_DIALOG(openDialog_), GTK_RESPONSE_DELETE_EVENT);
}

// GTK_MESSAGE_OTHER shows no icon. The text is passed through "%s", so a % in it is printed as
// written.
MessageBoxResult GtkDesktop::MessageBox(const MessageBoxRequest& request) {
  GtkWindow* owner = backend_.GetNativeWindow(request.owner);
  std::string text = U8(request.text);
  GtkWidget* dialog = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), U8(request.caption).c_str());
  // Each button's response id is its MessageBoxResult cast to int, so the response from
  // gtk_dialog_run can be matched straight back below.
  for (MessageBoxResult answer : ButtonsOf(request.buttons))
    gtk_dialog_add_button(GTK_DIALOG(dialog), U8(ButtonText(answer)).c_str(),
                          static_cast<int>(answer));
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<int>(DefaultAnswer(request)));
  // The default button also takes the focus, so Enter answers with it.
  if (GtkWidget* button = gtk_dialog_get_widget_for_response(
          GTK_DIALOG(dialog), static_cast<int>(DefaultAnswer(request))))
    gtk_widget_grab_focus(button);
  // With no owner window to sit over, the box is centred on the screen.
  if (!owner) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  openDialog_ = dialog;
  // Blocks in a nested main loop until a button, the window's close button, Escape or DismissOpen
  // answers. openDialog_ is set only for this span.
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  openDialog_ = nullptr;
  gtk_widget_destroy(dialog);
  // Any response that is not one of the request's buttons, such as the delete event, falls through
  // to ClosedAnswer.
  for (MessageBoxResult answer : ButtonsOf(request.buttons)) {
    if (response == static_cast<int>(answer)) return answer;
  }
  return ClosedAnswer(request.buttons);
}

// Returns the chosen item's command, or 0 when the menu closes with no choice. `run` lives on this
// stack frame and the handlers hold its address, so the menu must be destroyed before the function
// returns.
std::uint32_t GtkDesktop::TrackPopupMenu(const PopupMenuRequest& request) {
  struct Run {
    GMainLoop* loop;
    std::uint32_t chosen = 0;
  } run{g_main_loop_new(nullptr, FALSE)};
  GtkWidget* menu = gtk_menu_new();
  // Sinking the floating reference keeps the menu alive until the unref at the end, even though
  // gtk_widget_destroy runs first.
  g_object_ref_sink(menu);
  for (size_t i = 0; i < request.items.size(); ++i) {
    const MenuItem& item = request.items[i];
    if (item.separator) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* widget = gtk_menu_item_new_with_mnemonic(MenuTextToMnemonic(item.text).c_str());
    // defaultItem is compared with the index counted over all items, separators included. For
    // example, defaultItem 2 in {Open, separator, Quit} bolds Quit, and a negative value bolds
    // nothing.
    if (static_cast<int>(i) == request.defaultItem) {
      // The default item is shown in bold, as the tray menu's first item is.
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
      PangoAttrList* attrs = pango_attr_list_new();
      pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
      gtk_label_set_attributes(GTK_LABEL(label), attrs);
      pango_attr_list_unref(attrs);
    }
    gtk_widget_set_sensitive(widget, !item.disabled);
    g_object_set_data(G_OBJECT(widget), "skinui-command", GUINT_TO_POINTER(item.command));
    // A captureless lambda, turned into a plain function pointer by the unary +, so G_CALLBACK can
    // take it; activate writes the item's command into run.chosen.
    g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* mi, Run* r) {
                       r->chosen = static_cast<std::uint32_t>(
                           GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(mi), "skinui-command")));
                     }),
                     &run);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  // The menu closes before its item is activated: the loop ends on the next idle pass.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, Run* r) {
                     // The idle source goes to the default context, which the nested loop, created
                     // with a null context, iterates.
                     g_idle_add(
                         [](gpointer loop) -> gboolean {
                           g_main_loop_quit(static_cast<GMainLoop*>(loop));
                           return G_SOURCE_REMOVE;
                         },
                         r->loop);
                   }),
                   &run);
  gtk_widget_show_all(menu);
  GdkWindow* anchor = nullptr;
  // A 1x1 rectangle at the requested point. North-west gravity on both sides puts the menu's
  // top-left corner there.
  GdkRectangle rect{request.screenPoint.x, request.screenPoint.y, 1, 1};
  // When anchored to the owner's GdkWindow, the point is made relative to that window. For
  // example, screen point (500, 300) with the window's origin at (100, 50) gives (400, 250).
  // Without a realized owner window, the root window takes the screen coordinates as they are.
  if (GtkWindow* owner = backend_.GetNativeWindow(request.owner);
      owner && gtk_widget_get_window(GTK_WIDGET(owner))) {
    anchor = gtk_widget_get_window(GTK_WIDGET(owner));
    int ox = 0, oy = 0;
    gdk_window_get_origin(anchor, &ox, &oy);
    rect.x -= ox;
    rect.y -= oy;
  } else {
    anchor = gdk_get_default_root_window();
  }
  gtk_menu_popup_at_rect(GTK_MENU(menu), anchor, &rect, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  openMenu_ = menu;
  // A menu that did not become visible would never emit deactivate, so the loop is skipped and 0
  // is returned.
  if (gtk_widget_get_visible(menu)) g_main_loop_run(run.loop);
  openMenu_ = nullptr;
  // After the destroy and the final unref, no handler can touch `run` any more.
  gtk_widget_destroy(menu);
  g_object_unref(menu);
  g_main_loop_unref(run.loop);
  return run.chosen;
}

// Returns nullopt on cancel, on close, on DismissOpen, or when GTK gives no path. local_only
// limits the choice to folders that have a local path.
std::optional<WString> GtkDesktop::BrowseForFolder(const CSkinWindow* owner, const WString& title) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      U8(title).c_str(), backend_.GetNativeWindow(owner), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
      U8(kButtonCancel).c_str(), GTK_RESPONSE_CANCEL, U8(kButtonChoose).c_str(),
      GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  openDialog_ = dialog;
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  openDialog_ = nullptr;
  std::optional<WString> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Choosing with no folder selected picks the folder being shown.
    gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (!file) file = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    if (file) {
      chosen = platform::Utf8ToWide(file);
      g_free(file);
    }
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

// dynamic_cast tells the two icon kinds apart; a status icon yields nullptr.
GtkWidget* GetIndicatorMenu(const ITrayIcon& icon) {
  auto* indicator = dynamic_cast<const IndicatorTrayIcon*>(&icon);
  return indicator ? indicator->GetMenu() : nullptr;
}

// Reads the default seat's pointer position in screen coordinates. With no pointer, the point
// stays default-constructed.
SkinPoint GtkDesktop::GetCursorPos() {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  SkinPoint point;
  if (pointer) gdk_device_get_position(pointer, nullptr, &point.x, &point.y);
  return point;
}

// 400 ms stands if the setting is not read. A negative setting is clamped to 0 before the unsigned
// cast, so it cannot wrap to a huge value.
std::uint32_t GtkDesktop::GetDoubleClickTime() {
  gint ms = 400;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &ms, nullptr);
  return static_cast<std::uint32_t>(std::max(0, ms));
}

// XEmbed exists only on X11, so with no display or a non-X11 display the answer is false, and
// AddTrayIcon then uses an AppIndicator. The tray of screen N owns the selection
// _NET_SYSTEM_TRAY_SN, for example _NET_SYSTEM_TRAY_S0 for screen 0, and a tray exists exactly
// when that selection has an owner.
bool HasXEmbedTray() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  std::string selection =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  // With only_if_exists False, the atom is created if it does not exist yet, so the owner query
  // always has a real atom to ask about.
  Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
  return XGetSelectionOwner(xdisplay, atom) != None;
}

// Failed when the file cannot be queried or the launch fails, NoApplication when GIO has no
// default application for the content type, Opened otherwise. FALSE for must_support_uris also
// accepts applications that take only local paths.
IDesktop::OpenFileResult GtkDesktop::OpenFile(const std::filesystem::path& file) {
  GObjectPtr<GFile> gfile(g_file_new_for_path(file.c_str()));
  auto info = QueryFile(gfile.get());
  if (!info) return OpenFileResult{OpenFileStatus::Failed, info.error().message};
  GObjectPtr<GAppInfo> app(g_app_info_get_default_for_type(info->contentType.c_str(), FALSE));
  if (!app)
    return OpenFileResult{OpenFileStatus::NoApplication,
                          "no application is registered for files of type '" + info->contentType +
                              "' ('" + file.string() + "')"};
  platform::Status launched = Launch(app.get(), gfile.get());
  if (!launched.ok()) return OpenFileResult{OpenFileStatus::Failed, launched.error().message};
  return OpenFileResult{OpenFileStatus::Opened, {}};
}

platform::Status GtkDesktop::ShowOpenWith(const CSkinWindow* owner,
                                          const std::filesystem::path& file) {
  GObjectPtr<GFile> gfile(g_file_new_for_path(file.c_str()));
  // The chooser reads the file's type by itself with no way to report a file it cannot read:
  // asking first makes a missing file an error the caller sees.
  if (auto info = QueryFile(gfile.get()); !info) return info.error();
  GtkWindow* parent = backend_.GetNativeWindow(owner);
  GtkWidget* dialog = gtk_app_chooser_dialog_new(parent, GTK_DIALOG_MODAL, gfile.get());
  // The chooser is shown mostly for files no application claims, for which its first list is
  // empty: every application is listed at once, those for the type and related types first.
  GtkWidget* list = gtk_app_chooser_dialog_get_widget(GTK_APP_CHOOSER_DIALOG(dialog));
  gtk_app_chooser_widget_set_show_fallback(GTK_APP_CHOOSER_WIDGET(list), TRUE);
  gtk_app_chooser_widget_set_show_other(GTK_APP_CHOOSER_WIDGET(list), TRUE);
  if (!parent) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  openDialog_ = dialog;
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  openDialog_ = nullptr;
  // GTK_RESPONSE_OK is the only response that yields an application. Any other, including
  // DismissOpen's delete event, leaves app null and returns success as a cancel.
  GObjectPtr<GAppInfo> app(response == GTK_RESPONSE_OK
                               ? gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog))
                               : nullptr);
  gtk_widget_destroy(dialog);
  if (!app) return {};  // cancelled
  return Launch(app.get(), gfile.get());
}

// A folder's content type is inode/directory, so the lookup below finds the application registered
// for folders.
platform::Status GtkDesktop::OpenFolder(const std::filesystem::path& folder) {
  GObjectPtr<GFile> gfile(g_file_new_for_path(folder.c_str()));
  auto info = QueryFile(gfile.get());
  if (!info) return info.error();
  if (!info->folder) return platform::Error{"'" + folder.string() + "' is not a folder", 0};
  GObjectPtr<GAppInfo> app(g_app_info_get_default_for_type(info->contentType.c_str(), FALSE));
  if (!app)
    return platform::Error{
        "no application is registered to show folders ('" + folder.string() + "')", 0};
  return Launch(app.get(), gfile.get());
}

platform::Status GtkDesktop::OpenUri(const std::string& uri) {
  // Web pages only: a file: or other URI would start whatever handles it.
  if (uri.rfind("http://", 0) != 0 && uri.rfind("https://", 0) != 0)
    return platform::Error{"'" + uri + "' is not a web address", 0};
  GError* error = nullptr;
  // Called with no launch context, so unlike Launch, no event timestamp is passed to the browser.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "the browser could not be started";
    if (error) g_error_free(error);
    return platform::Error{message, 0};
  }
  return {};
}

platform::Result<std::unique_ptr<ITrayIcon>> GtkDesktop::AddTrayIcon(const TrayIconSpec& spec,
                                                                     TrayCallback callback) {
  if (HasXEmbedTray()) {
    // The pixbuf is loaded first, so an unreadable file becomes an error rather than an empty
    // icon. The status icon holds its own reference, so the local one is dropped right after.
    GdkPixbuf* pixbuf = LoadIcon(spec.iconFile);
    if (!pixbuf)
      return platform::Error{"cannot load the tray icon '" + spec.iconFile.string() + "'", 0};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    gtk_status_icon_set_tooltip_text(icon, U8(spec.tip).c_str());
    gtk_status_icon_set_visible(icon, TRUE);
#pragma GCC diagnostic pop
    return std::unique_ptr<ITrayIcon>(std::make_unique<StatusTrayIcon>(icon, std::move(callback)));
  }
  // app_indicator_new takes the icon as a path and loads it itself, so the file's existence is the
  // only check made here.
  if (!std::filesystem::is_regular_file(spec.iconFile))
    return platform::Error{"cannot find the tray icon '" + spec.iconFile.string() + "'", 0};
  AppIndicator* indicator = app_indicator_new(spec.id.c_str(), spec.iconFile.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator, U8(spec.tip).c_str());
  // ACTIVE shows the indicator on the panel; the destructor sets PASSIVE.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<ITrayIcon>(
      std::make_unique<IndicatorTrayIcon>(indicator, spec.toggleText, std::move(callback)));
}

}  // namespace SkinUI
