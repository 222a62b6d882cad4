// The account and catalogue commands: login, logout, search and add.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include "client/app/app_names.h"
#include "client/cli/cli_commands.h"
#include "client/cli/cli_common.h"
#include "client/cli/cli_links.h"
#include "client/cli/cli_search.h"
#include "client/cli/cli_texts.h"
#include "client/web/format.h"
#include "client/web/paid_content.h"
#include "client/web/web_texts.h"
#include "platform/text.h"

namespace tunehaul::cli {

using platform::Utf8ToWide;
using platform::WideToUtf8;
using platform::WString;

namespace {

// Uses the same number of seconds as the other front ends' login check.
constexpr auto kLoginWait = std::chrono::seconds(kLoginWaitSeconds);
// A search may wait longer than a login before giving up.
constexpr auto kSearchWait = std::chrono::seconds(45);

std::string Describe(const UserInfo& info) {
  // Each part after the level name is added only when the account info has it. A level with an
  // expiry date but no points gives "level, valid until date".
  std::string text = Explained(info.levelName);
  if (!info.expiryDate.empty()) text += ", valid until " + WideToUtf8(info.expiryDate);
  if (!info.points.empty()) text += ", " + WideToUtf8(info.points) + " points left";
  return text;
}

// The paid-content rule (CheckPaidContent): a paid song needs a logged-in paying member. A
// paid song tried while logged out first tries the remembered login, once per call. Prints the
// reason and returns false when the song may not be sent.
bool MayDownload(const SongRecord& song, ClientServices& services, bool& loginTried) {
  PaidContentVerdict verdict = CheckPaidContent(song, services.account());
  // Only a kNeedsLogin verdict triggers the remembered login, and only while loginTried is still
  // false.
  if (verdict == PaidContentVerdict::kNeedsLogin && !loginTried) {
    loginTried = true;
    // The login's result is ignored; the verdict is simply checked again against whatever state it
    // reached.
    services.LoginWithSavedCredentials(kLoginWait);
    verdict = CheckPaidContent(song, services.account());
  }
  switch (verdict) {
    case PaidContentVerdict::kAllowed:
      return true;
    case PaidContentVerdict::kNeedsLogin:
      PrintError(Explained(PaidContentMessage(verdict)) + ": " + WideToUtf8(song.name) +
                 " (log in first with 'tunehaul-cli login')");
      return false;
    case PaidContentVerdict::kNeedsUpgrade:
      PrintError(Explained(PaidContentMessage(verdict)) + ": " + WideToUtf8(song.name));
      return false;
  }
  // Reached only for a verdict outside the three handled above.
  return false;
}

WString LastPathPart(const WString& text) {
  const auto slash = text.find_last_of(u"/\\");
  return slash == WString::npos ? text : text.substr(slash + 1);
}

}  // namespace

int Login(const Arguments& args) {
  // One or two operands; with one, the password is read as one line from standard input.
  if (args.operands.empty() || args.operands.size() > 2) {
    PrintError("usage: tunehaul-cli login USER [PASSWORD]");
    return kExitUsage;
  }
  std::string password;
  if (args.operands.size() == 2) {
    password = args.operands[1];
  } else if (!std::getline(std::cin, password)) {
    PrintError("no password given (pass it as the second operand or on standard input)");
    return kExitUsage;
  }
  // Drops one trailing carriage return, which getline keeps on a CRLF line, so the password sent
  // and stored matches the one typed.
  if (!password.empty() && password.back() == '\r') password.pop_back();

  auto services = OpenServices(false);
  if (!services) return kExitFailed;
  const std::string& user = args.operands[0];
  switch (services->LoginAndWait(user, password, kLoginWait)) {
    case LoggedIn:
      break;
    case LoginFailed:
      // A refused login gets a plain credentials message; any other problem prints the account
      // service's own text.
      if (services->account().LastLoginProblem() == LoginProblem::kRefused) {
        PrintError("login failed: wrong user name or password");
      } else {
        PrintError("login failed: " + services->account().LastLoginProblemText());
      }
      return kExitFailed;
    // Any other state, LoginPending when time ran out, is reported as no answer from the server.
    default:
      PrintError("login failed: the song-library server did not answer in time");
      return kExitFailed;
  }
  // Credentials are stored only after a successful login, so a failed attempt leaves earlier ones
  // in place.
  CAppSettings& settings = services->settings();
  settings.SetUser(Utf8ToWide(user));
  settings.SetPassword(Utf8ToWide(password));
  // Kept as the login window keeps them with both boxes ticked: later commands, and the
  // windowed client at its start, log in with them by themselves.
  settings.SetRememberPassword(true);
  settings.SetAutoLogin(true);
  std::printf(
      "logged in as %s: %s; the credentials are kept for later commands and the automatic "
      "login\n",
      user.c_str(), Describe(services->account().GetUserInfo()).c_str());
  return kExitOk;
}

int Logout(const Arguments&) {
  auto services = OpenServices(false);
  if (!services) return kExitFailed;
  // Only the password is cleared; the user name stays in the settings.
  services->settings().SetPassword(u"");
  services->settings().SetRememberPassword(false);
  services->settings().SetAutoLogin(false);
  std::printf("the kept password is forgotten and the automatic login is off\n");
  return kExitOk;
}

int Search(const Arguments& args) {
  SearchQuery query;
  // Operands are joined with single spaces into one keyword, so "search a b" searches for "a b".
  for (const auto& word : args.operands) {
    if (!query.keyword.empty()) query.keyword += u' ';
    query.keyword += Utf8ToWide(word);
  }
  query.language = Utf8ToWide(args.Value("lang").value_or(""));
  query.category = Utf8ToWide(args.Value("category").value_or(""));
  if (const auto page = args.Value("page")) {
    // A page outside 1 to 1000000 is a usage error, reported before any service is opened.
    auto number = ParseNumber(*page, "--page", 1, 1000000);
    if (!number) {
      PrintError(number.error().message);
      return kExitUsage;
    }
    query.page = static_cast<int>(*number);
  }
  auto services = OpenServices(false);
  if (!services) return kExitFailed;
  auto page = RunSearch(services->settings().SearchSite(), query, kSearchWait);
  if (!page) {
    PrintError(page.error().message);
    return kExitFailed;
  }
  if (page->total == 0) {
    std::string nothing = "no songs found";
    if (!query.keyword.empty()) nothing += " for '" + WideToUtf8(query.keyword) + "'";
    std::printf("%s\n", nothing.c_str());
  } else {
    std::printf("%d songs found; page %d of %d\n", page->total, page->page, page->pages);
  }
  // Results are numbered from 1, the numbers that "add N" takes once the page is saved below.
  for (std::size_t i = 0; i < page->songs.size(); ++i) {
    const SongRecord& song = page->songs[i];
    std::printf("%4zu  %s - %s  [%s, %s, %s, %s, %s]\n", i + 1, WideToUtf8(song.name).c_str(),
                WideToUtf8(song.singer).c_str(), WideToUtf8(song.langType).c_str(),
                WideToUtf8(song.songType).c_str(), WideToUtf8(song.fileType).c_str(),
                WideToUtf8(FormatSize(static_cast<std::uint64_t>(song.fileSize))).c_str(),
                Explained(song.feeText).c_str());
  }
  // The page is saved even when empty, so a later "add" sees that result rather than an older
  // search.
  const auto file = LastSearchFilePath();
  if (!file) {
    PrintError("the client data folder cannot be found; the results are not kept for 'add'");
    return kExitFailed;
  }
  // A save failure exits with kExitFailed even though the results were already printed.
  if (auto saved = SaveLastSearch(*file, *page); !saved) {
    PrintError("the results cannot be kept for 'add': " + saved.error().message);
    return kExitFailed;
  }
  return kExitOk;
}

int Add(const Arguments& args) {
  // Any of the four per-link options counts as the link source.
  const bool linkOptions =
      args.Has("link") || args.Has("path") || args.Has("size") || args.Has("name");
  const auto linksFile = args.Value("links");
  // Exactly one source is allowed. Numbers together with --links give 2 and no input at all gives
  // 0; both are usage errors.
  const int sources = (linkOptions ? 1 : 0) + (linksFile ? 1 : 0) + (args.operands.empty() ? 0 : 1);
  if (sources != 1) {
    PrintError(
        "usage: tunehaul-cli add N... (numbers of the last search), add --link URL --path P "
        "--size N [--link ...], or add --links FILE (one of the three)");
    return kExitUsage;
  }
  std::vector<SongRecord> songs;
  // Where each song came from, for its lines ("line 12: "), when it came from a file or one of
  // several --link options.
  std::vector<std::string> origins;
  if (linksFile || linkOptions) {
    auto links = linksFile ? ReadLinksFile(*linksFile) : SongsFromLinkOptions(args);
    if (!links) {
      PrintError(linksFile ? "--links " + links.error().message : links.error().message);
      // The reader's error code decides the exit: kExitUsage passes through, anything else becomes
      // kExitFailed.
      return links.error().code == kExitUsage ? kExitUsage : kExitFailed;
    }
    // Origins are shown for every song of a links file, and for --link options only when more than
    // one song came from them.
    const bool showOrigin = linksFile || links->size() > 1;
    for (LinkSong& link : *links) {
      SongRecord song;
      song.fileUrl = Utf8ToWide(link.link);
      // A link without a name is named after the last part of its URL.
      song.name = link.name.empty() ? LastPathPart(song.fileUrl) : Utf8ToWide(link.name);
      song.filePath = Utf8ToWide(link.path);
      song.fileSize = link.size;
      songs.push_back(std::move(song));
      origins.push_back(showOrigin ? link.origin + ": " : std::string());
    }
  } else {
    const auto file = LastSearchFilePath();
    if (!file) {
      PrintError("the client data folder cannot be found");
      return kExitFailed;
    }
    auto found = LoadLastSearch(*file);
    if (!found) {
      PrintError(found.error().message);
      return kExitFailed;
    }
    for (const auto& operand : args.operands) {
      // The upper bound is the number of saved results, so only numbers that "search" printed are
      // accepted.
      auto number =
          ParseNumber(operand, "a result number", 1, static_cast<long long>(found->size()));
      // With no saved results the range would be 1 to 0, so every number gets this clearer message
      // instead.
      if (found->empty()) number = platform::Error{"the last search found no songs", 1};
      if (!number) {
        PrintError(number.error().message);
        return kExitUsage;
      }
      // Operand 1 picks the first saved result. A number given twice adds that song twice.
      songs.push_back((*found)[static_cast<std::size_t>(*number - 1)]);
      origins.emplace_back();
    }
  }

  // Adding needs no scheduler: the songs wait until 'wait' or the windowed client runs them.
  auto services = OpenServices(false, /*usesService=*/true, /*schedules=*/false);
  if (!services) return kExitFailed;
  // Shared across the loop, so MayDownload tries the remembered login at most once for the whole
  // call.
  bool loginTried = false;
  int failures = 0;
  std::vector<SongRecord> allowed;
  std::vector<std::string> allowedOrigins;
  // Refused songs count as failures and are left out; allowed and allowedOrigins stay
  // index-aligned for the results below.
  for (std::size_t i = 0; i < songs.size(); ++i) {
    if (!MayDownload(songs[i], *services, loginTried)) {
      ++failures;
      continue;
    }
    allowed.push_back(songs[i]);
    allowedOrigins.push_back(origins[i]);
  }
  if (args.Has("again")) {
    // Songs already listed go first, with their files, to be added anew below.
    std::vector<platform::WString> links;
    // Only the allowed songs' URLs are looked up, so refused songs keep any task they already
    // have.
    for (const SongRecord& song : allowed) links.push_back(song.fileUrl);
    std::vector<std::int32_t> listed;
    for (const auto& id : services->downloads().FindByLinks(links)) {
      // Entries with no task are skipped and duplicate ids collapse, so each listed task is
      // removed once even when two songs share a link.
      if (id && std::find(listed.begin(), listed.end(), *id) == listed.end()) listed.push_back(*id);
    }
    if (!listed.empty()) {
      services->songs().RemoveSongs(true, listed);
      // Gone from the service before the links come again, or it would hand the old tasks back.
      services->downloads().FinishDeletes();
    }
  }
  // added is handed to AddSongs, and its ids are printed afterwards. allowed keeps the names, and
  // results are matched to both by index.
  std::vector<SongRecord> added = allowed;
  const std::vector<SongList::AddResult> results = services->songs().AddSongs(added);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const std::string name = WideToUtf8(allowed[i].name);
    const std::string& origin = allowedOrigins[i];
    // kSongTaskExists prints the existing task's id and does not count as a failure.
    switch (results[i].result) {
      case kSongAdded:
        std::printf("%sadded: task %d  %s\n", origin.c_str(), added[i].id, name.c_str());
        break;
      case kSongTaskExists:
        std::printf(
            "%salready in the download list: task %d  %s (add it with --again to download it "
            "anew)\n",
            origin.c_str(), added[i].id, name.c_str());
        break;
      // Any other result counts as a failure. An empty problem text gets a generic reason.
      default:
        ++failures;
        // The song list has shown its message; this says why.
        PrintError(origin + name + " was not added: " +
                   (results[i].problem.empty() ? std::string("the download service created no task")
                                               : results[i].problem));
        break;
    }
  }
  // The hint appears only when every song was added or already listed; any failure makes the exit
  // kExitFailed.
  if (failures == 0) std::printf("run 'tunehaul-cli wait' to download\n");
  return failures == 0 ? kExitOk : kExitFailed;
}

}  // namespace tunehaul::cli
