// The browser host on WebKitGTK: a local page reports navigate-complete, a missing one
// navigate-error, each to the window's handler and as a notification.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/framework/gtk_browser.h"
#include "tests/client/framework/gtk_gui_support.h"
#include "tests/client/framework/skin_test_support.h"

namespace SkinUI {
namespace {

class BrowserWindow : public skinui_test::RecordingWindow, public CBrowserEventHandler {
 public:
  BrowserWindow() : RecordingWindow("msg.xml") {}
  std::vector<std::string> events;
  void NavigateError(const WString& url, int) override {
    events.push_back("error " + platform::WideToUtf8(url));
  }
  void NavigateComplete(const WString& url) override {
    events.push_back("complete " + platform::WideToUtf8(url));
  }
  void TitleChange(const WString& title) override {
    if (!title.empty()) events.push_back("title " + platform::WideToUtf8(title));
  }
};

// Listens on a loopback port and never answers, so a page from it stays loading.
struct SilentServer {
  SilentServer() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd, 8) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  int port = 0;
};

class GtkBrowserTest : public skinui_gui::GtkFixture {};

TEST_F(GtkBrowserTest, LocalPageCompletesAndMissingPageFails) {
  skinui_test::SkinFolder folder;
  folder.Write("msg.xml", R"(<Window size="320,220">
    <VerticalLayout><Button name="closebtn" height="24"/><WebBrowser name="webbrowser"/>
    </VerticalLayout></Window>)");
  const std::filesystem::path page = folder.sandbox().root() / "notice.html";
  testsupport::WriteBytes(
      page,
      "<html><head><meta charset=\"utf-8\"><title>公告</title></head><body>新歌</body></html>");
  InstallGtkBrowser(*backend_);

  BrowserWindow window;
  ASSERT_TRUE(window.Create(*backend_, nullptr, u"Msg").ok());
  auto* browser = window.FindControl<CSkinBrowser>(u"webbrowser");
  ASSERT_NE(browser, nullptr);
  ASSERT_TRUE(browser->CreateBrowser().ok());
  browser->SetEventHandler(&window);
  ShowAt(window, 50, 50);

  const std::string pageUrl = "file://" + page.string();
  ASSERT_TRUE(browser->Navigate(platform::Utf8ToWide(pageUrl)).ok());
  auto seen = [&](const std::string& event) {
    return std::count(window.events.begin(), window.events.end(), event) > 0;
  };
  // The title may come after the load.
  ASSERT_TRUE(WaitFor([&] { return seen("complete " + pageUrl) && seen("title 公告"); }, 30000))
      << testing::PrintToString(window.events);
  EXPECT_FALSE(seen("error " + pageUrl));
  EXPECT_TRUE(std::count(window.notifications.begin(), window.notifications.end(),
                         "navigatecomplete:webbrowser") > 0);

  // A navigation that replaces one still loading (a server that never answers): the page
  // given up is no error, and the new one completes.
  window.events.clear();
  SilentServer silent;
  ASSERT_GT(silent.port, 0);
  const std::filesystem::path second = folder.sandbox().root() / "second.html";
  testsupport::WriteBytes(second, "<html><body>second</body></html>");
  const std::string secondUrl = "file://" + second.string();
  ASSERT_TRUE(
      browser->Navigate(platform::Utf8ToWide("http://127.0.0.1:" + std::to_string(silent.port)))
          .ok());
  Settle(500);  // the request is out, the load has started
  ASSERT_TRUE(browser->Navigate(platform::Utf8ToWide(secondUrl)).ok());
  ASSERT_TRUE(WaitFor([&] { return seen("complete " + secondUrl); }, 30000))
      << testing::PrintToString(window.events);
  EXPECT_TRUE(std::none_of(window.events.begin(), window.events.end(), [](const std::string& e) {
    return e.rfind("error ", 0) == 0;
  })) << testing::PrintToString(window.events);

  window.events.clear();
  const std::string missingUrl = "file://" + (folder.sandbox().root() / "missing.html").string();
  ASSERT_TRUE(browser->Navigate(platform::Utf8ToWide(missingUrl)).ok());
  ASSERT_TRUE(WaitFor([&] { return !window.events.empty(); }, 30000));
  Settle(300);  // a completion after the error would show here
  std::erase_if(window.events, [](const std::string& e) { return e.rfind("title ", 0) == 0; });
  EXPECT_EQ(window.events, (std::vector<std::string>{"error " + missingUrl}));
  EXPECT_TRUE(std::count(window.notifications.begin(), window.notifications.end(),
                         "navigateerror:webbrowser") > 0);
  window.Close();
  SetBrowserEngineFactory(nullptr);
}

}  // namespace
}  // namespace SkinUI
