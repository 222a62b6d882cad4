// Message boxes, popup menus and the folder chooser on GTK, answered as a user would.
#include "client/framework/gtk_desktop.h"
#include "tests/client/framework/gtk_gui_support.h"
#include "tests/client/framework/skin_test_support.h"
#include "tests/support/sandbox.h"

namespace SkinUI {
namespace {

using skinui_gui::After;

// Reads the dialog's "text" property, which g_object_get hands back as a copy the caller must
// g_free; a null result becomes an empty string.
std::string MessageText(GtkWidget* dialog) {
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

class GtkDesktopTest : public skinui_gui::GtkFixture {};

TEST_F(GtkDesktopTest, MessageBoxKeepsItsTextsAndAnswersWithTheDefaultButtonOrOnClose) {
  GtkDesktop desktop(*backend_);
  struct Case {
    MessageBoxButtons buttons;
    int defaultButton;
    bool closeInstead;  // closed by its window button rather than Enter
    MessageBoxResult expected;
  };
  // defaultButton is the index of the button that Enter activates, so YesNo gives No with 1 and
  // Yes with 0. Closing the window instead gives No for YesNo, Cancel for OkCancel and Ok when Ok
  // is the only button.
  const Case cases[] = {
      {MessageBoxButtons::YesNo, 1, false, MessageBoxResult::No},
      {MessageBoxButtons::YesNo, 0, false, MessageBoxResult::Yes},
      {MessageBoxButtons::Ok, 0, false, MessageBoxResult::Ok},
      {MessageBoxButtons::OkCancel, 0, false, MessageBoxResult::Ok},
      {MessageBoxButtons::YesNo, 0, true, MessageBoxResult::No},
      {MessageBoxButtons::OkCancel, 0, true, MessageBoxResult::Cancel},
      {MessageBoxButtons::Ok, 0, true, MessageBoxResult::Ok},
  };
  for (const Case& c : cases) {
    std::string title, text;
    // Runs from the loop that MessageBox runs while it waits. It records the title and text before
    // answering, because the dialog is gone once MessageBox returns. A failed ASSERT here leaves
    // only this lambda.
    std::function<void()> answer = [&] {
      GtkWidget* dialog = desktop.GetOpenDialog();
      ASSERT_NE(dialog, nullptr);
      title = gtk_window_get_title(GTK_WINDOW(dialog));
      text = MessageText(dialog);
      if (c.closeInstead)
        gtk_window_close(GTK_WINDOW(dialog));
      else
        gtk_window_activate_default(GTK_WINDOW(dialog));  // Enter
    };
    // After keeps only a pointer to answer, so answer must outlive the timeout; it does, because
    // MessageBox blocks until the dialog is answered, and that happens inside the callback.
    After(100, answer);
    MessageBoxRequest request{nullptr, u"是否删除所选任务？", u"提示", c.buttons, c.defaultButton};
    EXPECT_EQ(desktop.MessageBox(request), c.expected)
        << static_cast<int>(c.buttons) << "/" << c.defaultButton << "/" << c.closeInstead;
    EXPECT_EQ(title, "提示");
    EXPECT_EQ(text, "是否删除所选任务？");
    // Once MessageBox has returned, the desktop no longer reports any dialog as open.
    EXPECT_EQ(desktop.GetOpenDialog(), nullptr);
  }
}

// DismissOpen ends whatever is open as a close would: a YesNo box answers No, and a popup menu
// returns command 0.
TEST_F(GtkDesktopTest, DismissingGivesTheClosedAnswerWithoutTheUser) {
  GtkDesktop desktop(*backend_);
  std::function<void()> dismiss = [&] {
    ASSERT_NE(desktop.GetOpenDialog(), nullptr);
    desktop.DismissOpen();
  };
  After(100, dismiss);
  EXPECT_EQ(desktop.MessageBox(MessageBoxRequest{nullptr, u"是否删除所选任务？", u"提示",
                                                 MessageBoxButtons::YesNo, 0}),
            MessageBoxResult::No);
  std::function<void()> dismissMenu = [&] {
    ASSERT_NE(desktop.GetOpenMenu(), nullptr);
    desktop.DismissOpen();
  };
  After(100, dismissMenu);
  EXPECT_EQ(desktop.TrackPopupMenu(PopupMenuRequest{nullptr, {{u"设置", 32776}}, {200, 150}, 0}),
            0u);
  // With no dialog or menu open, the call must be harmless.
  desktop.DismissOpen();  // nothing open: nothing happens
}

TEST_F(GtkDesktopTest, PopupMenuReturnsTheChosenCommandOrZero) {
  GtkDesktop desktop(*backend_);
  const std::vector<MenuItem> items{
      {u"设置", 32776}, {u"登录", 32773}, {u"", 0, true}, {u"退出(&X)", 32774}};
  std::vector<std::string> labels;
  // Collects each child's label, with separators as "-", then activates child 3, the "退出" item.
  // Its command, 32774, is what TrackPopupMenu returns. The expected labels show that the "&X"
  // mnemonic is turned into GTK's "_X".
  std::function<void()> choose = [&] {
    GtkWidget* menu = desktop.GetOpenMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(gtk_widget_get_mapped(menu));
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c; c = c->next) {
      const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(c->data));
      labels.push_back(GTK_IS_SEPARATOR_MENU_ITEM(c->data) ? "-" : label);
    }
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), GTK_WIDGET(g_list_nth_data(children, 3)),
                                 TRUE);
    g_list_free(children);
  };
  After(100, choose);
  EXPECT_EQ(desktop.TrackPopupMenu(PopupMenuRequest{nullptr, items, {200, 150}, 0}), 32774u);
  EXPECT_EQ(labels, (std::vector<std::string>{"设置", "登录", "-", "退出(_X)"}));

  std::function<void()> dismiss = [&] {
    ASSERT_NE(desktop.GetOpenMenu(), nullptr);
    // Cancelling the menu shell ends tracking with no item chosen, which yields 0 and leaves no
    // menu open.
    gtk_menu_shell_cancel(GTK_MENU_SHELL(desktop.GetOpenMenu()));
  };
  After(100, dismiss);
  EXPECT_EQ(desktop.TrackPopupMenu(PopupMenuRequest{nullptr, items, {200, 150}, -1}), 0u);
  EXPECT_EQ(desktop.GetOpenMenu(), nullptr);

  // Where a tray menu would open: the pointer.
  MovePointer(321, 123);
  // Lets the faked motion reach the server before the desktop reads the pointer position.
  Settle(50);
  EXPECT_EQ(desktop.GetCursorPos(), (SkinPoint{321, 123}));
  EXPECT_GT(desktop.GetDoubleClickTime(), 0u);
}

TEST_F(GtkDesktopTest, FolderChooserGivesTheChosenFolderOrNothing) {
  testsupport::Sandbox sandbox;
  const std::filesystem::path songs = sandbox.root() / "歌曲";
  std::filesystem::create_directories(songs);
  GtkDesktop desktop(*backend_);
  std::string title;
  std::function<void()> accept = [&] {
    GtkWidget* dialog = desktop.GetOpenDialog();
    ASSERT_NE(dialog, nullptr);
    title = gtk_window_get_title(GTK_WINDOW(dialog));
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), songs.c_str());
    // The chooser changes folder on its own time; the user presses the button once it shows.
    const bool shown = WaitFor([&] {
      gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
      // songs == folder converts the chooser's string to a path, so a null folder must be ruled
      // out first.
      bool there = folder && songs == folder;
      g_free(folder);
      return there;
    });
    EXPECT_TRUE(shown);
    // Answering with ACCEPT makes BrowseForFolder return the chooser's current folder, here songs
    // converted to a wide string.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  };
  After(100, accept);
  std::optional<WString> chosen = desktop.BrowseForFolder(nullptr, u"选择路径");
  EXPECT_EQ(title, "选择路径");
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, platform::Utf8ToWide(songs.string()));

  std::function<void()> cancel = [&] {
    ASSERT_NE(desktop.GetOpenDialog(), nullptr);
    gtk_dialog_response(GTK_DIALOG(desktop.GetOpenDialog()), GTK_RESPONSE_CANCEL);
  };
  After(100, cancel);
  EXPECT_FALSE(desktop.BrowseForFolder(nullptr, u"选择路径").has_value());
}

TEST_F(GtkDesktopTest, TrayIsAnIndicatorWithoutAnXEmbedTrayAndAStatusIconWithOne) {
  skinui_test::SkinFolder folder;
  const std::filesystem::path png = folder.skin() / "tray.png";
  skinui_test::WritePng(png, 16, 16, 0xFF12A37Fu);
  GtkDesktop desktop(*backend_);
  std::vector<TrayEvent> events;
  TrayCallback record = [&](const TrayEvent& e) { events.push_back(e); };

  // The test display starts with no owner of the tray selection, so AddTrayIcon takes the
  // indicator path, and an icon file that does not exist makes it fail.
  ASSERT_FALSE(HasXEmbedTray());
  EXPECT_FALSE(
      desktop
          .AddTrayIcon(TrayIconSpec{"tunehaul-test", folder.skin() / "none.png", u"Songwarden"},
                       record)
          .ok());
  auto icon = desktop.AddTrayIcon(TrayIconSpec{"tunehaul-test", png, u"Songwarden"}, record);
  ASSERT_TRUE(icon.ok()) << icon.error().message;
  (*icon)->SetMenu({{u"设置", 32776}, {u"", 0, true}, {u"退出(&X)", 32774}});
  // The indicator's menu: the window toggle first, then the window's menu.
  GtkWidget* menu = GetIndicatorMenu(**icon);
  ASSERT_NE(menu, nullptr);
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  // Five children: the window toggle at index 0, and at index 4 the last item of the menu given to
  // SetMenu.
  ASSERT_EQ(g_list_length(children), 5u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(g_list_nth_data(children, 0))),
               "显示/隐藏窗口");
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(g_list_nth_data(children, 4))), "退出(_X)");
  // Activating the toggle reports LeftButtonDown; activating the exit item reports Command with
  // its id, 32774.
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(children, 0)));
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(children, 4)));
  g_list_free(children);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, TrayEventKind::LeftButtonDown);
  EXPECT_EQ(events[1].kind, TrayEventKind::Command);
  EXPECT_EQ(events[1].command, 32774u);
  // Drops the indicator before a tray manager appears, so the next AddTrayIcon is decided fresh.
  icon->reset();

  // Once a tray manager owns the screen's tray selection, the icon is a status icon there.
  GtkWidget* manager = gtk_invisible_new();
  gtk_widget_realize(manager);
  ASSERT_TRUE(gtk_selection_owner_set_for_display(gdk_display_get_default(), manager,
                                                  gdk_atom_intern("_NET_SYSTEM_TRAY_S0", FALSE),
                                                  GDK_CURRENT_TIME));
  Settle(50);
  EXPECT_TRUE(HasXEmbedTray());
  auto status = desktop.AddTrayIcon(TrayIconSpec{"tunehaul-test", png, u"Songwarden"}, record);
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(GetIndicatorMenu(**status), nullptr);
  status->reset();
  // The manager is destroyed only after the status icon is reset, so that icon never loses its
  // tray while it exists.
  gtk_widget_destroy(manager);
}

}  // namespace
}  // namespace SkinUI
