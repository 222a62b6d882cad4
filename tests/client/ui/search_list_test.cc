// The search result list on the headless backend: rows as the catalogue gives them, the
// download button with the paid-content rule and the re-download question, and the check boxes
// forwarded to the window only once "tick all" was used. Paid songs are tried against the
// reference song library's demo accounts.
#include <gtest/gtest.h>

#include "client/web/paid_content.h"
#include "tests/client/ui/lists_test.h"
#include "tests/tools/songlib-server/server_process.h"

namespace uitest {
namespace {

using SkinUI::MessageBoxButtons;
using SkinUI::MessageBoxResult;
using tunehaul::SongRecord;

std::string Text(const SkinUI::CSkinControl* control) {
  return control ? platform::WideToUtf8(control->GetText()) : "<none>";
}

class SearchListTest : public ListsTest {
 protected:
  static void SetUpTestSuite() { server_ = new songlibtest::ServerProcess(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  tunehaul::AccountServiceConfig AccountConfig() override {
    tunehaul::AccountServiceConfig config;
    config.webServer = platform::Utf8ToWide(server_->webBase());
    config.downloadServer = platform::Utf8ToWide(server_->downloadBase());
    config.passInterval = 20ms;
    return config;
  }
  void SetUp() override {
    ASSERT_TRUE(server_ && server_->ok());
    ListsTest::SetUp();
  }

  void Login(const std::string& user, const std::string& password) {
    account_->Login(user, password);
    ASSERT_TRUE(testsupport::WaitFor([&] { return account_->State() == tunehaul::LoggedIn; }));
  }
  size_t AddRow(SongRecord song) {
    search().AddItem(std::make_unique<SongRecord>(std::move(song)));
    return search().GetCount() - 1;
  }
  size_t Creates() { return service_.Calls("create").size(); }

  static songlibtest::ServerProcess* server_;
};
songlibtest::ServerProcess* SearchListTest::server_ = nullptr;

TEST_F(SearchListTest, RowShowsTheSongAndItsMark) {
  SongRecord song = Song(1);
  song.fileSize = 999;
  AddRow(song);
  song.fileSize = 129394278;  // 123.4 MB
  song.downloadMark = 1;
  AddRow(song);
  song.fileSize = 5LL << 30;
  song.downloadMark = 2;
  AddRow(song);
  EXPECT_EQ(Frame(), 0);

  EXPECT_EQ(search().GetClass(), "SearchListUI");
  EXPECT_EQ(search().GetInterface("SearchList"), &search());
  EXPECT_EQ(search().GetInterface("List"), &search());
  const char* expected[] = {"",     "月亮代表我的心 1", "邓丽君", "国语", "MKV", "999 B", "免费",
                            "经典", "2026-12-01"};
  for (size_t cell = 1; cell < 9; ++cell) EXPECT_EQ(Text(SearchCell(0, cell)), expected[cell]);
  EXPECT_EQ(Text(SearchCell(1, 5)), "123MB");
  EXPECT_EQ(Text(SearchCell(2, 5)), "5.0GB");
  EXPECT_EQ(SearchCheck(0)->GetTag(), 0);
  EXPECT_EQ(SearchButton(2)->GetTag(), 2);

  EXPECT_EQ(Text(SearchButton(0)), "下载");
  EXPECT_TRUE(SearchButton(0)->IsEnabled());
  EXPECT_EQ(Text(SearchButton(1)), "下载中");
  EXPECT_FALSE(SearchButton(1)->IsEnabled());
  EXPECT_EQ(Text(SearchButton(2)), "已下载");
  EXPECT_FALSE(SearchButton(2)->IsEnabled());
}

// A paid song needs a logged-in paying member; a free song goes to the downloads whoever asks.
TEST_F(SearchListTest, PaidContentRule) {
  struct Case {
    const char* user;  // nullptr: logged out
    const char* password;
    bool isFree;
    const char16_t* message;  // nullptr: the download starts
  };
  const Case cases[] = {
      {nullptr, nullptr, false, u"收费内容，请登录后下载。"},
      {nullptr, nullptr, true, nullptr},
      {"free", "free123", false, u"收费内容，请升级为付费用户后下载。"},
      {"free", "free123", true, nullptr},
      {"diamond", "diamond123", false, nullptr},
      {"gold", "gold123", false, nullptr},
      {"points", "points123", false, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user ? c.user : "logged out") + (c.isFree ? " free" : " paid"));
    if (c.user)
      Login(c.user, c.password);
    else
      account_->Logout();
    search().RemoveAllItems();
    host_.messages.clear();
    host_.loginWindows = 0;
    const size_t creates = Creates();
    const size_t row = AddRow(Song(++n, c.isFree));
    Click(*SearchButton(row));
    if (c.message) {
      ASSERT_EQ(host_.messages.size(), 1u);
      EXPECT_EQ(host_.messages[0].text, c.message);
      EXPECT_EQ(host_.messages[0].caption, u"提示");
      EXPECT_EQ(host_.messages[0].buttons, MessageBoxButtons::Ok);
      // Only the logged-out user is taken to the login window.
      EXPECT_EQ(host_.loginWindows, c.user ? 0 : 1);
      EXPECT_EQ(Creates(), creates);
      EXPECT_EQ(Text(SearchButton(row)), "下载");
      EXPECT_TRUE(SearchButton(row)->IsEnabled());
    } else {
      EXPECT_TRUE(host_.messages.empty());
      EXPECT_EQ(Creates(), creates + 1);
      EXPECT_EQ(Text(SearchButton(row)), "下载中……");
      EXPECT_FALSE(SearchButton(row)->IsEnabled());
      EXPECT_EQ(search().GetRecord(row)->downloadMark, 1);
    }
  }
}

TEST_F(SearchListTest, StartedRowDoesNothingMore) {
  const size_t row = AddRow(Song(1));
  Click(*SearchButton(row));
  ASSERT_EQ(Creates(), 1u);
  // Even were the button enabled again, the row's mark keeps it from a second start.
  SearchButton(row)->SetEnabled(true);
  Click(*SearchButton(row));
  EXPECT_EQ(Creates(), 1u);
  EXPECT_TRUE(host_.messages.empty());
}

// A song already in the download list is downloaded anew only on Yes: the old task goes with
// its files and a new one is made.
TEST_F(SearchListTest, DownloadAgainQuestion) {
  Click(*SearchButton(AddRow(Song(7))));
  ASSERT_EQ(Creates(), 1u);
  const std::int32_t first =
      downloads().UiRowAt(0) ? static_cast<std::int32_t>(downloads().UiRowAt(0)->GetTag()) : -1;

  for (const MessageBoxResult answer : {MessageBoxResult::No, MessageBoxResult::Yes}) {
    SCOPED_TRACE(answer == MessageBoxResult::Yes ? "yes" : "no");
    search().RemoveAllItems();
    host_.messages.clear();
    host_.answers = {answer};
    const size_t row = AddRow(Song(7));
    Click(*SearchButton(row));
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_EQ(host_.messages[0].text, u"已下载该任务，是否重新下载？");
    EXPECT_EQ(host_.messages[0].caption, u"提示");
    EXPECT_EQ(host_.messages[0].buttons, MessageBoxButtons::YesNo);
    EXPECT_EQ(host_.messages[0].defaultButton, 1);  // No
    if (answer == MessageBoxResult::No) {
      EXPECT_TRUE(service_.Calls("delete").empty());
      EXPECT_EQ(Creates(), 1u);
      EXPECT_EQ(Text(SearchButton(row)), "下载");
      EXPECT_TRUE(SearchButton(row)->IsEnabled());
      EXPECT_EQ(search().GetRecord(row)->downloadMark, 0);
    } else {
      EXPECT_EQ(service_.Calls("delete"),
                std::vector<std::string>{"delete " + std::to_string(first) + " 1"});
      EXPECT_EQ(Creates(), 2u);
      EXPECT_EQ(Text(SearchButton(row)), "下载中……");
      EXPECT_FALSE(SearchButton(row)->IsEnabled());
      // One row in the download list: the new task's.
      ASSERT_EQ(downloads().RowCount(), 1u);
      EXPECT_NE(downloads().UiRowAt(0)->GetTag(), first);
    }
  }
}

// Check-box changes reach the window as the list's "itemclick" only once "tick all" was used,
// and never for the changes "tick all" makes itself.
TEST_F(SearchListTest, CheckBoxesForwardedAfterTickAll) {
  AddRow(Song(1));
  AddRow(Song(2));
  auto itemClicks = [&] {
    return std::count(window_->notifications.begin(), window_->notifications.end(),
                      "itemclick:searchlist");
  };
  Click(*SearchCheck(0));
  EXPECT_TRUE(SearchCheck(0)->GetCheck());
  EXPECT_EQ(itemClicks(), 0);
  EXPECT_FALSE(search().AllChecked());

  search().SetAllChecked(true);
  EXPECT_EQ(itemClicks(), 0);
  EXPECT_TRUE(search().AllChecked());
  EXPECT_TRUE(search().IsChecked(1));

  Click(*SearchCheck(1));
  EXPECT_EQ(itemClicks(), 1);
  EXPECT_FALSE(search().AllChecked());
  // Other notifications of the rows go on to the window.
  EXPECT_NE(std::find(window_->notifications.begin(), window_->notifications.end(), "click:"),
            window_->notifications.end());

  search().RemoveAllItems();
  EXPECT_FALSE(search().AllChecked());
  EXPECT_EQ(search().GetRecordCount(), 0u);
}

// Empty and over-long fields, characters no font has, sizes of 0 and past 4 GiB, and a paid
// song with nothing known about it: each row shows something and nothing breaks.
TEST_F(SearchListTest, BadRecordsShowSomethingSensible) {
  SongRecord empty;
  empty.isFree = false;
  empty.feeText.clear();
  AddRow(empty);
  SongRecord odd = Song(2);
  odd.name = WString(20000, u'歌');
  odd.singer = u"\U0010FFFD\uFFFF\u0001";  // no font has these
  odd.fileSize = -5;
  AddRow(odd);
  odd.fileSize = (1LL << 32) + 1;
  AddRow(odd);
  Frame();
  EXPECT_EQ(Text(SearchCell(0, 1)), "");
  EXPECT_EQ(Text(SearchCell(0, 5)), "");
  EXPECT_EQ(Text(SearchCell(1, 5)), "");
  EXPECT_EQ(Text(SearchCell(2, 5)), "4.0GB");
  // The unknown characters are drawn as boxes, and only they are unknown.
  EXPECT_GT(Frame(), 0);

  // The paid empty record asks for a login; nothing is sent.
  Click(*SearchButton(0));
  EXPECT_EQ(Creates(), 0u);
  ASSERT_EQ(host_.messages.size(), 1u);
}

}  // namespace
}  // namespace uitest
