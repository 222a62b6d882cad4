// The browser engine is a module of its own: a GTK program loads WebKit only when its first
// browser control creates an engine, and a module that cannot be loaded leaves the control
// without an engine, with an error that says where the module was looked for and why it failed.
#include <fstream>
#include <string>

#include "client/framework/gtk_browser.h"
#include "tests/client/framework/gtk_gui_support.h"
#include "tests/client/framework/skin_test_support.h"

namespace SkinUI {
namespace {

namespace fs = std::filesystem;

// Whether a file whose name contains `name` is mapped into this process.
bool Mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(name) != std::string::npos) return true;
  return false;
}

const std::string kModuleName = fs::path(SKINUI_WEBKIT_MODULE_PATH).filename().string();

class GtkBrowserLoadTest : public skinui_gui::GtkFixture {
 protected:
  void SetUp() override {
    GtkFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    folder_.Write("msg.xml", R"(<Window size="320,220">
      <VerticalLayout><WebBrowser name="webbrowser"/></VerticalLayout></Window>)");
  }
  void TearDown() override {
    window_.Close();
    SetBrowserEngineFactory(nullptr);
  }

  // Opens the window and answers its browser control, which has no engine yet.
  CSkinBrowser* OpenBrowserWindow() {
    if (!window_.Create(*backend_, nullptr, u"Msg").ok()) return nullptr;
    ShowAt(window_, 50, 50);
    auto* browser = window_.FindControl<CSkinBrowser>(u"webbrowser");
    return browser && !browser->HasBrowser() ? browser : nullptr;
  }

  skinui_test::SkinFolder folder_;
  skinui_test::RecordingWindow window_{"msg.xml"};
};

// The first test of the program: no test before it in the process created a browser.
TEST_F(GtkBrowserLoadTest, WebKitIsLoadedWithTheFirstEngineAndNotBefore) {
  InstallGtkBrowser(*backend_);
  CSkinBrowser* browser = OpenBrowserWindow();
  ASSERT_NE(browser, nullptr);
  for (const std::string& library :
       {std::string("libwebkit2gtk"), std::string("libjavascriptcoregtk"), kModuleName})
    EXPECT_FALSE(Mapped(library)) << library << " is loaded before any browser engine exists";

  ASSERT_TRUE(browser->CreateBrowser().ok());
  for (const std::string& library : {std::string("libwebkit2gtk"), kModuleName})
    EXPECT_TRUE(Mapped(library)) << library << " is not loaded with the browser engine";
}

TEST_F(GtkBrowserLoadTest, AModuleThatCannotBeLoadedIsReportedWithEachPlaceTried) {
  const fs::path missing = folder_.sandbox().root() / "lib" / kModuleName;
  const fs::path broken = folder_.sandbox().root() / "broken.so";
  testsupport::WriteBytes(broken, std::string(1024, '#'));  // long enough to have a header
  InstallGtkBrowser(*backend_, {missing, broken});
  CSkinBrowser* browser = OpenBrowserWindow();
  ASSERT_NE(browser, nullptr);

  const Status created = browser->CreateBrowser();
  ASSERT_FALSE(created.ok());
  const std::string& message = created.error().message;
  for (const std::string& part : {missing.string(), std::string("No such file"), broken.string(),
                                  std::string("invalid ELF header")})
    EXPECT_NE(message.find(part), std::string::npos) << part << " is not in: " << message;
  EXPECT_FALSE(browser->HasBrowser());

  // A navigation has no engine either, for the same reason.
  const Status navigated = browser->Navigate(u"file:///notice.html");
  ASSERT_FALSE(navigated.ok());
  EXPECT_EQ(navigated.error().message, message);
  EXPECT_FALSE(browser->HasBrowser());
}

TEST_F(GtkBrowserLoadTest, TheModuleIsTakenFromTheFirstPlaceItLoadsFrom) {
  const fs::path page = folder_.sandbox().root() / "notice.html";
  testsupport::WriteBytes(page, "<html><body>notice</body></html>");
  InstallGtkBrowser(*backend_,
                    {folder_.sandbox().root() / "lib" / kModuleName, SKINUI_WEBKIT_MODULE_PATH});
  CSkinBrowser* browser = OpenBrowserWindow();
  ASSERT_NE(browser, nullptr);

  ASSERT_TRUE(browser->Navigate(platform::Utf8ToWide("file://" + page.string())).ok());
  EXPECT_TRUE(WaitFor(
      [&] {
        return std::count(window_.notifications.begin(), window_.notifications.end(),
                          "navigatecomplete:webbrowser") > 0;
      },
      30000))
      << testing::PrintToString(window_.notifications);
}

}  // namespace
}  // namespace SkinUI
