/*
 * Builds the skin, host and window doubles the list tests run on. RecordingHost logs each message
 * box and answers from a queue. ListsWindow creates its controls through an injected factory and
 * keeps non-owning pointers to the two lists it sees created. The XML helpers fill one window
 * template with either list or both, and InstallSkin writes them out and sets the resource path,
 * so it has to run before a window loads its skin. DownloadParts wires a manager and a song list
 * over a caller's service, and ListControls turns those parts into the window's factory.
 */
#include "tests/client/ui/lists_fixture.h"

#include <fstream>

#include "client/framework/skin_manager.h"

namespace uitest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each box is recorded before it is answered, so tests can inspect queued answers too. When the
// queue is empty, SkinUI::DefaultAnswer picks the result from the same buttons and default button.
SkinUI::MessageBoxResult RecordingHost::ShowMessage(platform::WStringView text,
                                                    platform::WStringView caption,
                                                    SkinUI::MessageBoxButtons buttons,
                                                    int defaultButton) {
  messages.push_back(Message{WString(text), WString(caption), buttons, defaultButton});
  if (!answers.empty()) {
    const SkinUI::MessageBoxResult answer = answers.front();
    answers.pop_front();
    return answer;
  }
  SkinUI::MessageBoxRequest request;
  request.buttons = buttons;
  request.defaultButton = defaultButton;
  return SkinUI::DefaultAnswer(request);
}

std::unique_ptr<SkinUI::CSkinControl> ListsWindow::CreateControl(std::string_view tag) {
  // A null factory yields no control for any tag. Ownership goes back to the caller; the window
  // keeps only raw pointers, set from whichever control of each list type was created last.
  std::unique_ptr<SkinUI::CSkinControl> control = factory_ ? factory_(tag) : nullptr;
  if (auto* list = dynamic_cast<tunehaul::CSearchListCtrl*>(control.get())) search = list;
  if (auto* list = dynamic_cast<tunehaul::CDownloadListCtrl*>(control.get())) downloads = list;
  return control;
}

void ListsWindow::Notify(SkinUI::SkinNotify& notify) {
  // notify.sender is dereferenced, so every notification that reaches here needs a sender. It is
  // logged as "type:name" before the base window handles it.
  notifications.push_back(notify.type + ":" + platform::WideToUtf8(notify.sender->GetName()));
  CSkinWindow::Notify(notify);
}

bool ListsWindow::MessageFilter(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
  // Until a DownloadList has been created, every posted message is reported as unhandled.
  return downloads != nullptr && downloads->HandlePostedMessage(msg, wParam, lParam);
}

namespace {

// Row look shared by both list elements. It starts with a space so it can follow the name
// attribute or a height attribute directly.
constexpr const char* kListLook =
    R"( itemheight="30" itemaltbkcolor="#FFF6F8FA" itemhotbkcolor="#FFEAF3FF" )"
    R"(itemselectedbkcolor="#FFDCEBFF" itemlinecolor="#FFE1E5EB")";

// `height` is spliced in verbatim after the name attribute. It must bring its own leading space,
// as in ` height="330"`, or be empty to leave the height unset.
std::string SearchListXml(const std::string& height) {
  return std::string(R"(    <SearchList name="searchlist")") + height + kListLook + R"(>
      <ListHeader height="32" bkcolor="#FFF6F8FA">
        <ListHeaderItem width="30"/>
        <ListHeaderItem text="歌名"/>
        <ListHeaderItem text="歌手" width="110" align="center"/>
        <ListHeaderItem text="语种" width="60" align="center"/>
        <ListHeaderItem text="格式" width="60" align="center"/>
        <ListHeaderItem text="大小" width="70" align="center"/>
        <ListHeaderItem text="收费" width="50" align="center"/>
        <ListHeaderItem text="类型" width="70" align="center"/>
        <ListHeaderItem text="更新日期" width="96" align="center"/>
        <ListHeaderItem text="操作" width="80" align="center"/>
      </ListHeader>
    </SearchList>
)";
}

// `size` is a "width,height" pair for the Window's size attribute. `lists` goes inside the single
// VerticalLayout, so the elements stack in the order they are given.
std::string WindowXml(const std::string& size, const std::string& lists) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<Window size=")" +
         size + R"(" bkcolor="#FFFFFFFF">
  <Font name="WenQuanYi Micro Hei" size="13" default="true"/>
  <Font name="WenQuanYi Micro Hei" size="11"/>
  <Font name="WenQuanYi Micro Hei" size="13" bold="true"/>
  <Default control="Label" textcolor="#FF1D2433"/>
  <VerticalLayout>
)" + lists +
         R"(  </VerticalLayout>
</Window>
)";
}

}  // namespace

std::string DownloadListXml() {
  return std::string(R"(    <DownloadList name="downloadlist")") + kListLook + R"(>
      <ListHeader height="32" bkcolor="#FFF6F8FA">
        <ListHeaderItem width="30"/>
        <ListHeaderItem text="歌名"/>
        <ListHeaderItem text="歌手" width="100" align="center"/>
        <ListHeaderItem text="语种" width="60" align="center"/>
        <ListHeaderItem text="大小" width="70" align="center"/>
        <ListHeaderItem text="类型" width="70" align="center"/>
        <ListHeaderItem text="进度" width="170" align="center"/>
        <ListHeaderItem text="速度" width="80" align="center"/>
        <ListHeaderItem text="剩余" width="76" align="center"/>
        <ListHeaderItem text="操作" width="110" align="center"/>
      </ListHeader>
    </DownloadList>
)";
}

// The search list is held at 330 high, with the download list under it, in a 1058 by 720 window.
std::string ListsSkinXml() {
  return WindowXml("1058,720", SearchListXml(R"( height="330")") + DownloadListXml());
}

std::string SearchShotSkinXml() {
  return WindowXml("1058,1232", SearchListXml(""));
}

std::string DownloadShotSkinXml() {
  return WindowXml("1058,1232", DownloadListXml());
}

// The three skin files are rewritten on each call. The image folder is linked rather than copied,
// and the error_code overload keeps an existing link or a failed link from throwing. The resource
// path is set last, so windows created afterwards read from this folder.
void InstallSkin(const fs::path& resources) {
  const fs::path skin = resources / "skin";
  fs::create_directories(skin);
  std::ofstream(skin / "lists.xml") << ListsSkinXml();
  std::ofstream(skin / "search-shot.xml") << SearchShotSkinXml();
  std::ofstream(skin / "download-shot.xml") << DownloadShotSkinXml();
  std::error_code error;
  fs::create_directory_symlink(fs::path(TUNEHAUL_SKIN_RES_DIR) / "skin" / "image", skin / "image",
                               error);
  SkinUI::SetResourcePath(resources);
}

DownloadParts::DownloadParts(
    tunehaul::IDownloadService& service, const fs::path& data,
    std::function<tunehaul::DownloadCheck(platform::WStringView, platform::WStringView)> authorize)
    : cacheDir(data / "songs") {
  fs::create_directories(cacheDir);
  // An empty authorize grants every download with an empty detail.
  if (!authorize) {
    authorize = [](platform::WStringView, platform::WStringView) {
      return tunehaul::DownloadCheck{tunehaul::DownloadVerdict::kGranted, {}};
    };
  }
  // Two callbacks capture `this`: one reads maxDown atomically on each call, the other reads
  // cacheDir. The manager must therefore be gone before those members are.
  manager = std::make_unique<tunehaul::DownloadManager>(
      tunehaul::DownloadManagerHost{service,
                                    std::move(authorize),
                                    [] { return 0; },
                                    [](WString) {},
                                    [this] { return maxDown.load(); },
                                    [this] { return platform::FromPath(cacheDir); },
                                    data / "dwcorelist.db",
                                    20ms,
                                    {},
                                    {},
                                    1000ms,
                                    10ms,
                                    true});
  // The song list is built over *manager, so it has to come after it.
  songs = std::make_unique<tunehaul::SongList>(
      tunehaul::SongListHost{*manager, data / "dwitemlist.db", {}});
}

// Tears down the song list first and then the manager it refers to. Both go before cacheDir and
// maxDown, which the manager's callbacks read.
DownloadParts::~DownloadParts() {
  songs.reset();
  manager.reset();
}

ListsWindow::Factory ListControls(DownloadParts& parts, const tunehaul::AccountService& account,
                                  tunehaul::IListHost& host) {
  // Everything is captured by reference, so parts, account and host must outlive the factory and
  // every window built with it. An unknown tag yields nullptr.
  return [&parts, &account, &host](std::string_view tag) -> std::unique_ptr<SkinUI::CSkinControl> {
    if (tag == "SearchList") {
      return std::make_unique<tunehaul::CSearchListCtrl>(*parts.songs, *parts.manager, account,
                                                         host);
    }
    if (tag == "DownloadList") {
      return std::make_unique<tunehaul::CDownloadListCtrl>(*parts.songs, *parts.manager, host);
    }
    return nullptr;
  };
}

// Only the numbered fields depend on n. For n = 7 the file size is 1007, the path is \songs\7.mkv,
// the URL ends in 7.mkv and the name ends in " 7". isFree sets both the flag and the fee text.
tunehaul::SongRecord Song(int n, bool isFree) {
  tunehaul::SongRecord song;
  const WString number = platform::ToWideDecimal(static_cast<std::int64_t>(n));
  song.name = u"月亮代表我的心 " + number;
  song.singer = u"邓丽君";
  song.langType = u"国语";
  song.fileSize = 1000 + n;
  song.fileType = u"MKV";
  song.feeText = isFree ? u"免费" : u"收费";
  song.isFree = isFree;
  song.songType = u"经典";
  song.updateDate = u"2026-12-01";
  song.filePath = u"\\songs\\" + number + u".mkv";
  song.fileUrl = u"http://songs.example/" + number + u".mkv";
  return song;
}

}  // namespace uitest
