// Files and folders opened through real GIO on a virtual X display, in a desktop of the test's
// own: its applications are scripts that log how they were started, registered for made-up MIME
// types and for folders, and no application of the machine is visible, so none can start.
//
// GIO reads the MIME and application databases once per process, from folders named by the
// environment; the environment is therefore set in main, before anything reaches GIO.
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>

#include "client/framework/gtk_desktop.h"
#include "tests/client/framework/gtk_gui_support.h"
#include "tests/support/sandbox.h"

namespace SkinUI {
namespace {

namespace fs = std::filesystem;
using skinui_gui::After;

constexpr char kPlayerId[] = "tunehaul-test-player.desktop";

constexpr char kMimeTypes[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-tunehaul-song">
    <comment>Tunehaul test song</comment><glob pattern="*.thsong"/>
  </mime-type>
  <mime-type type="application/x-tunehaul-unclaimed">
    <comment>Tunehaul test file with no application</comment><glob pattern="*.thnone"/>
  </mime-type>
  <mime-type type="application/x-tunehaul-other">
    <comment>Tunehaul test file to choose an application for</comment>
    <glob pattern="*.thother"/>
  </mime-type>
</mime-info>
)";

// The desktop of the test process, made once before the first test.
class TestDesktop : public ::testing::Environment {
 public:
  static TestDesktop* instance;

  // Each line: the name of the application that started, a tab, the argument it was given.
  std::string Log() const { return testsupport::ReadBytes(log()); }
  fs::path log() const { return box_->root() / "launched.log"; }
  fs::path files() const { return box_->root() / "下载 目录"; }
  fs::path resources() const { return box_->root() / "res"; }

  void SetUp() override {
    box_ = std::make_unique<testsupport::Sandbox>();  // HOME, XDG_DATA_HOME, XDG_CONFIG_HOME
    const fs::path dataHome = box_->root() / "home/.local/share";
    // The machine's MIME database, icons and settings schemas stay visible, its applications
    // do not.
    const fs::path system = box_->root() / "system";
    fs::create_directories(system);
    for (const char* part : {"mime", "icons", "glib-2.0"}) {
      if (fs::exists(fs::path("/usr/share") / part))
        fs::create_directory_symlink(fs::path("/usr/share") / part, system / part);
    }
    env_.push_back(std::make_unique<testsupport::ScopedEnv>("XDG_DATA_DIRS", system.string()));
    env_.push_back(std::make_unique<testsupport::ScopedEnv>("XDG_CONFIG_DIRS",
                                                            (box_->root() / "etc-xdg").string()));
    env_.push_back(std::make_unique<testsupport::ScopedEnv>("XDG_CURRENT_DESKTOP", std::nullopt));

    testsupport::WriteBytes(dataHome / "mime/packages/tunehaul-test.xml", kMimeTypes);
    const std::string mimeDir = (dataHome / "mime").string();
    gchar* argv[] = {const_cast<gchar*>(SKINUI_UPDATE_MIME_DATABASE),
                     const_cast<gchar*>(mimeDir.c_str()), nullptr};
    gint exitStatus = 0;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                             nullptr, &exitStatus, &error))
        << error->message;
    ASSERT_TRUE(g_spawn_check_wait_status(exitStatus, nullptr)) << "update-mime-database failed";

    const fs::path script = box_->root() / "record.sh";
    testsupport::WriteBytes(
        script, "#!/bin/sh\nprintf '%s\\t%s\\n' \"$1\" \"$2\" >> '" + log().string() + "'\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    WriteApplication(dataHome, kPlayerId, "Test Player", script, "player",
                     "application/x-tunehaul-song;");
    WriteApplication(dataHome, "tunehaul-test-files.desktop", "Test Files", script, "files",
                     "inode/directory;");
    WriteApplication(dataHome, "tunehaul-test-browser.desktop", "Test Browser", script, "browser",
                     "x-scheme-handler/http;x-scheme-handler/https;", "%u");
    testsupport::WriteBytes(box_->configHome() / "mimeapps.list",
                            "[Default Applications]\n"
                            "application/x-tunehaul-song=tunehaul-test-player.desktop\n"
                            "inode/directory=tunehaul-test-files.desktop\n"
                            "x-scheme-handler/http=tunehaul-test-browser.desktop\n"
                            "x-scheme-handler/https=tunehaul-test-browser.desktop\n");
    // Only the test's applications can start.
    GList* apps = g_app_info_get_all();
    std::vector<std::string> ids;
    for (GList* a = apps; a; a = a->next) ids.push_back(g_app_info_get_id(G_APP_INFO(a->data)));
    g_list_free_full(apps, g_object_unref);
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(ids, (std::vector<std::string>{"tunehaul-test-browser.desktop",
                                             "tunehaul-test-files.desktop", kPlayerId}));
    fs::create_directories(files());
    testsupport::WriteBytes(resources() / "skin/owner.xml",
                            R"(<Window size="320,200"><VerticalLayout/></Window>)");
    SetResourcePath(resources());
  }

  void TearDown() override {
    SetResourcePath({});
    env_.clear();
    box_.reset();
  }

 private:
  // An application whose start appends "<name>\t<file>" to the log; %f hands it a local path,
  // %u a URI.
  static void WriteApplication(const fs::path& dataHome, const std::string& id,
                               const std::string& name, const fs::path& script,
                               const std::string& logName, const std::string& mimeTypes,
                               const std::string& argument = "%f") {
    testsupport::WriteBytes(dataHome / "applications" / id,
                            "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=\"" +
                                script.string() + "\" " + logName + " " + argument +
                                "\nMimeType=" + mimeTypes + "\nStartupNotify=false\n");
  }

  std::unique_ptr<testsupport::Sandbox> box_;
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env_;
};

TestDesktop* TestDesktop::instance = nullptr;

// The list of applications inside a chooser, found among its widgets.
GtkTreeView* FindTreeView(GtkWidget* widget) {
  if (GTK_IS_TREE_VIEW(widget)) return GTK_TREE_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkTreeView* found = nullptr;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      +[](GtkWidget* child, gpointer data) {
        auto* result = static_cast<GtkTreeView**>(data);
        if (!*result) *result = FindTreeView(child);
      },
      &found);
  return found;
}

// Selects the row of application `id` in the chooser, as a click on it does; false while the
// chooser does not list it.
bool SelectApplication(GtkWidget* dialog, const char* id) {
  GtkTreeView* view = FindTreeView(dialog);
  GtkTreeModel* model = view ? gtk_tree_view_get_model(view) : nullptr;
  if (!model) return false;
  int appColumn = -1;
  for (int c = 0; c < gtk_tree_model_get_n_columns(model); ++c) {
    if (g_type_is_a(gtk_tree_model_get_column_type(model, c), G_TYPE_APP_INFO)) appColumn = c;
  }
  if (appColumn < 0) return false;
  GtkTreeIter iter;
  for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more;
       more = gtk_tree_model_iter_next(model, &iter)) {
    GAppInfo* app = nullptr;
    gtk_tree_model_get(model, &iter, appColumn, &app, -1);
    const bool match = app && g_strcmp0(g_app_info_get_id(app), id) == 0;
    if (app) g_object_unref(app);
    if (match) {
      gtk_tree_selection_select_iter(gtk_tree_view_get_selection(view), &iter);
      return true;
    }
  }
  return false;
}

class GtkOpenTest : public skinui_gui::GtkFixture {
 protected:
  TestDesktop& desktop_ = *TestDesktop::instance;

  // Waits until the log holds exactly `expected` (launches run as processes of their own).
  void ExpectLog(const std::string& expected) {
    EXPECT_TRUE(WaitFor([&] { return desktop_.Log() == expected; }, 10000))
        << "log: \"" << desktop_.Log() << "\", expected: \"" << expected << "\"";
  }
  void TearDown() override { fs::remove(desktop_.log()); }
};

TEST_F(GtkOpenTest, FileOpensWithItsTypesApplicationGivenExactlyItsPath) {
  const fs::path song = desktop_.files() / "月亮代表 我的心.thsong";
  testsupport::WriteBytes(song, "song");
  GtkDesktop gtkDesktop(*backend_);
  const auto result = gtkDesktop.OpenFile(song);
  EXPECT_EQ(result.status, OpenFileStatus::Opened) << result.problem;
  EXPECT_EQ(result.problem, "");
  ExpectLog("player\t" + song.string() + "\n");
}

TEST_F(GtkOpenTest, FileWithoutApplicationOrMissingIsNotOpenedAndSaysWhy) {
  const fs::path unclaimed = desktop_.files() / "无人认领 的.thnone";
  testsupport::WriteBytes(unclaimed, "data");
  struct Case {
    fs::path file;
    OpenFileStatus status;
    std::string inProblem;
  };
  const Case cases[] = {
      {unclaimed, OpenFileStatus::NoApplication, "application/x-tunehaul-unclaimed"},
      {desktop_.files() / "不在 这里.thsong", OpenFileStatus::Failed, "不在 这里.thsong"},
  };
  GtkDesktop gtkDesktop(*backend_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    const auto result = gtkDesktop.OpenFile(c.file);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.problem.find(c.inProblem), std::string::npos) << result.problem;
  }
  // Nothing started for them: the next start is the first in the log.
  const fs::path song = desktop_.files() / "a.thsong";
  testsupport::WriteBytes(song, "song");
  ASSERT_EQ(gtkDesktop.OpenFile(song).status, OpenFileStatus::Opened);
  ExpectLog("player\t" + song.string() + "\n");
}

TEST_F(GtkOpenTest, FolderShowsInTheFolderApplicationAndOnlyAFolderDoes) {
  const fs::path song = desktop_.files() / "b.thsong";
  testsupport::WriteBytes(song, "song");
  GtkDesktop gtkDesktop(*backend_);
  for (const fs::path& notFolder : {song, desktop_.files() / "不在"}) {
    platform::Status status = gtkDesktop.OpenFolder(notFolder);
    EXPECT_FALSE(status.ok()) << notFolder;
    EXPECT_NE(status.error().message.find(notFolder.string()), std::string::npos)
        << status.error().message;
  }
  platform::Status shown = gtkDesktop.OpenFolder(desktop_.files());
  EXPECT_TRUE(shown.ok()) << shown.error().message;
  ExpectLog("files\t" + desktop_.files().string() + "\n");
}

// Web pages open in the desktop's browser with exactly their address; anything but http and
// https is refused before anything starts.
TEST_F(GtkOpenTest, WebPageOpensInTheBrowserAndOnlyAWebPageDoes) {
  GtkDesktop gtkDesktop(*backend_);
  for (const char* refused : {"file:///etc/passwd", "ftp://songs.example/a", "songs.example"}) {
    platform::Status status = gtkDesktop.OpenUri(refused);
    EXPECT_FALSE(status.ok()) << refused;
  }
  platform::Status opened = gtkDesktop.OpenUri("http://songs.example/services/help/#pay");
  EXPECT_TRUE(opened.ok()) << opened.error().message;
  ExpectLog("browser\thttp://songs.example/services/help/#pay\n");
}

TEST_F(GtkOpenTest, OpenWithChooserIsModalOverItsOwnerAndStartsTheChosenApplication) {
  const fs::path file = desktop_.files() / "换个 程序.thother";
  testsupport::WriteBytes(file, "data");
  GtkDesktop gtkDesktop(*backend_);
  // A file that is not there gets no chooser.
  EXPECT_FALSE(gtkDesktop.ShowOpenWith(nullptr, desktop_.files() / "不在.thother").ok());
  EXPECT_EQ(gtkDesktop.GetOpenDialog(), nullptr);

  class Owner : public CSkinWindow {
    WString GetWindowClassName() const override { return u"OwnerWndClass"; }
    std::string GetSkinFile() const override { return "owner.xml"; }
  } owner;
  ASSERT_TRUE(owner.Create(*backend_, nullptr, u"Owner").ok());
  ShowAt(owner, 60, 60);

  struct Case {
    bool choose;  // else cancel
    std::string log;
  };
  for (const Case& c : {Case{false, ""}, Case{true, "player\t" + file.string() + "\n"}}) {
    SCOPED_TRACE(c.choose ? "choose" : "cancel");
    bool answered = false;
    std::function<void()> answer = [&] {
      answered = true;
      GtkWidget* dialog = gtkDesktop.GetOpenDialog();
      ASSERT_TRUE(dialog && GTK_IS_APP_CHOOSER_DIALOG(dialog));
      EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)),
                backend_->GetNativeWindow(&owner));
      EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
      int response = GTK_RESPONSE_CANCEL;
      // The test's applications are listed for a type none of them claims.
      if (c.choose && WaitFor([&] { return SelectApplication(dialog, kPlayerId); })) {
        GAppInfo* chosen = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog));
        EXPECT_STREQ(chosen ? g_app_info_get_id(chosen) : "", kPlayerId);
        if (chosen) g_object_unref(chosen);
        response = GTK_RESPONSE_OK;
      }
      EXPECT_EQ(response == GTK_RESPONSE_OK, c.choose) << "the chooser does not list the app";
      gtk_dialog_response(GTK_DIALOG(dialog), response);
    };
    After(50, answer);
    platform::Status status = gtkDesktop.ShowOpenWith(&owner, file);
    EXPECT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(gtkDesktop.GetOpenDialog(), nullptr);
    // Had no chooser run, the answer would still wait on the loop, holding this pass's locals.
    if (!answered) {
      ADD_FAILURE() << "no chooser was shown";
      g_source_remove_by_user_data(&answer);
    }
    ExpectLog(c.log);
  }
}

}  // namespace
}  // namespace SkinUI

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  SkinUI::TestDesktop::instance = new SkinUI::TestDesktop;
  ::testing::AddGlobalTestEnvironment(SkinUI::TestDesktop::instance);
  return RUN_ALL_TESTS();
}
