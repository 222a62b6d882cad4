/*
 * Routes each RequestView by its path to one handler and turns the answer into a Reply: plain
 * text, HTML, JSON, or a pointer to a song whose bytes the HTTP side sends. The speed, the notice
 * and the deliveries can change while requests run, so they are read and written only under lock_.
 * The catalogue search and the song file lookup only read catalog_. SetAddresses has to run before
 * serving: it fills the notice's default page and attaches the song links. The login and download
 * checks add a session cookie through accounts_.
 */
#include "tools/songlib-server/song_library.h"

#include "platform/text.h"
#include "tools/songlib-server/form.h"
#include "tools/songlib-server/pages.h"

namespace songlib {
namespace {

// Paths compare without regard to letter case, and a missing or extra final "/" does not matter.
bool PathIs(const std::string& path, std::string_view expected) {
  // Strips trailing slashes but keeps a lone "/", so "/" still matches "/". Both sides are
  // lower-cased as UTF-16 first, so "/Search//" and "/search" compare equal.
  const auto trim = [](std::u16string text) {
    while (text.size() > 1 && text.back() == u'/') text.pop_back();
    return text;
  };
  return trim(platform::ToLower(platform::Utf8ToWide(path))) ==
         trim(platform::ToLower(platform::Utf8ToWide(expected)));
}

bool StartsWithNoCase(const std::string& path, std::string_view prefix) {
  // The length test comes first, so a path shorter than the prefix fails before substr is reached.
  return path.size() >= prefix.size() &&
         platform::EqualsIgnoreCase(platform::Utf8ToWide(path.substr(0, prefix.size())),
                                    platform::Utf8ToWide(prefix));
}

bool IsInteger(std::string_view text) {
  // Accepts a leading minus, and any value that fits a long long.
  return platform::ParseDecimal<long long>(text, {.minus = true}).has_value();
}

int IntegerOr(const std::string& text, int fallback) {
  // Text that is not a number, or does not fit an int, gives the fallback: "n=abc" gives
  // kDefaultPageSize.
  return platform::ParseDecimal<int>(text, {.minus = true}).value_or(fallback);
}

Reply Text(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Html and Json keep the default status of 200; only Text sets one.
Reply Html(std::string body) {
  Reply reply;
  reply.contentType = std::string(kHtmlType);
  reply.body = std::move(body);
  return reply;
}

Reply Json(std::string body) {
  Reply reply;
  reply.contentType = std::string(kJsonType);
  reply.body = std::move(body);
  return reply;
}

// The value of cookie `name` in a Cookie header ("a=1; b=2"); the client sends back the whole
// Set-Cookie value, attributes included, which this reads past.
std::string CookieValue(std::string_view header, std::string_view name) {
  // Each pass takes the text up to the next ';', drops the leading blanks and compares the name
  // exactly, with case. From "sid=abc; path=/", the name "sid" gives "abc". A name that is absent
  // gives an empty string, which AttachSession reads as "no session".
  while (!header.empty()) {
    const std::size_t semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    pair = platform::Trim(pair, " ", "");
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      return std::string(pair.substr(eq + 1));
    }
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return {};
}

}  // namespace

SongLibrary::SongLibrary(std::uint64_t seed, int songCount, std::uint64_t sizeScale)
    : catalog_(seed, songCount, sizeScale) {}

bool SongLibrary::SetAddresses(const std::string& webBase, const std::string& downloadBase) {
  std::lock_guard guard(lock_);
  if (notice_.urlAddr.empty()) notice_.urlAddr = webBase + std::string(kPathNoticePages) + "1.html";
  if (notice_.time.empty()) notice_.time = "1";
  return catalog_.AttachLinks(downloadBase);
}

void SongLibrary::SetSpeed(std::string speed) {
  std::lock_guard guard(lock_);
  speed_ = std::move(speed);
}

void SongLibrary::SetNotice(const NoticeInfo& notice) {
  std::lock_guard guard(lock_);
  // An empty field keeps its current value, so a field can never be set back to empty.
  if (!notice.urlAddr.empty()) notice_.urlAddr = notice.urlAddr;
  if (!notice.time.empty()) notice_.time = notice.time;
  if (!notice.urlType.empty()) notice_.urlType = notice.urlType;
}

NoticeInfo SongLibrary::Notice() const {
  std::lock_guard guard(lock_);
  return notice_;
}

std::vector<Delivery> SongLibrary::Deliveries() const {
  std::lock_guard guard(lock_);
  return deliveries_;
}

Reply SongLibrary::Handle(const RequestView& request, JsonFault jsonFault) {
  const std::string& path = request.path;
  if (PathIs(path, kPathCheckUser)) return CheckUser(request);
  if (PathIs(path, kPathCheckFile)) return CheckFile(request);
  if (PathIs(path, kPathSearch)) return Search(request, jsonFault);
  if (PathIs(path, kPathUpdateNotice)) return Json(UpdateNoticeJson(catalog_.Latest(), jsonFault));
  // Notice() takes lock_ itself. It is called here without holding the lock, because std::mutex is
  // not recursive.
  if (PathIs(path, kPathNotice)) return Json(NoticeJson(Notice(), jsonFault));
  if (PathIs(path, kPathSpeed)) {
    std::lock_guard guard(lock_);
    return Text(200, speed_);
  }
  if (PathIs(path, kPathReport)) return Report(request);
  // The prefix includes the "/" so that a bare kPathUsage does not match, and the substr in Usage
  // that skips that "/" stays in range.
  if (StartsWithNoCase(path, std::string(kPathUsage) + "/")) return Usage(request);
  if (PathIs(path, kPathHelp)) return Html(HelpPage());
  if (PathIs(path, kPathRegister)) return Register(request);
  if (StartsWithNoCase(path, kPathNoticePages)) {
    // Whatever follows the prefix, such as "1.html", names the page.
    return Html(NoticePage(path.substr(kPathNoticePages.size())));
  }
  if (StartsWithNoCase(path, kPathSongs)) return SongFile(request);
  return Text(404, "not found\n");
}

void SongLibrary::AttachSession(const RequestView& request, const std::string& user, Reply& reply) {
  // An existing cookie that names a session of this same user is kept. Anything else, including no
  // cookie, opens a new session and sets it for every path.
  const std::string current = CookieValue(request.cookie, kSessionCookie);
  if (!current.empty() && accounts_.SessionUser(current) == user) return;
  reply.headers.emplace_back(
      "Set-Cookie", std::string(kSessionCookie) + "=" + accounts_.OpenSession(user) + "; path=/");
}

Reply SongLibrary::CheckUser(const RequestView& request) {
  // A POST carries the form in its body; any other method carries it in the query string.
  const auto form = ParseForm(request.method == "POST" ? request.body : request.query);
  const std::string user = FormValue(form, "uid");
  Reply reply = Text(200, accounts_.LoginReply(user, FormValue(form, "pwd")));
  // Every answer except kLoginWrong gets a session.
  if (reply.body != kLoginWrong) AttachSession(request, user, reply);
  return reply;
}

Reply SongLibrary::CheckFile(const RequestView& request) {
  const auto form = ParseForm(request.method == "POST" ? request.body : request.query);
  const std::string user = FormValue(form, "uid");
  const Song* song = catalog_.FindByFilePath(FormValue(form, "downfile"));
  Reply reply = Text(
      200, accounts_.CheckDownload(user, FormValue(form, "pwd"), song, FormValue(form, "size")));
  // A session is attached whenever the account exists, whatever CheckDownload answered.
  if (accounts_.Find(user)) AttachSession(request, user, reply);
  return reply;
}

Reply SongLibrary::Search(const RequestView& request, JsonFault jsonFault) const {
  const auto form = ParseForm(request.query);
  SearchQuery query;
  query.keyword = FormValue(form, "q");
  query.language = FormValue(form, "l");
  query.category = FormValue(form, "s");
  // A missing or non-numeric "n", or one below 1, falls back to kDefaultPageSize. "p" falls back
  // to 1 and is otherwise passed on as given.
  query.pageSize = IntegerOr(FormValue(form, "n"), kDefaultPageSize);
  query.page = IntegerOr(FormValue(form, "p"), 1);
  if (query.pageSize < 1) query.pageSize = kDefaultPageSize;
  return Json(SearchReplyJson(catalog_.Search(query), jsonFault));
}

Reply SongLibrary::Report(const RequestView& request) {
  const std::string user = FormValue(ParseForm(request.query), "user");
  // The body is stored verbatim; only the query's user is required.
  if (user.empty()) return Text(400, "no user\n");
  std::lock_guard guard(lock_);
  deliveries_.push_back({"report", user, request.body});
  return Text(200, "ok");
}

Reply SongLibrary::Usage(const RequestView& request) {
  // <base>/<action>/rodezizi/<version>/<target>/<channel1>/<channel2>/<machine id>
  std::vector<std::string> segments;
  // The split keeps empty segments. "a//b" gives three segments, and a trailing "/" adds an empty
  // eighth segment, which the count check rejects.
  std::string_view rest = std::string_view(request.path).substr(kPathUsage.size() + 1);
  while (true) {
    const std::size_t slash = rest.find('/');
    segments.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Segment 0 is the action. Segments 4 and 5, the two channels, must be integers; the version and
  // the target are not checked.
  if (segments.size() != 7 || segments[0].empty() || segments[1] != "rodezizi" ||
      !IsInteger(segments[4]) || !IsInteger(segments[5]) || segments[6].empty()) {
    return Text(404, "not a usage report\n");
  }
  std::lock_guard guard(lock_);
  // The action is stored in the user field, and the whole path is stored as the text.
  deliveries_.push_back({"usage", segments[0], request.path});
  return Text(200, "ok");
}

Reply SongLibrary::Register(const RequestView& request) {
  // Any method other than POST just shows the empty form.
  if (request.method != "POST") return Html(RegisterPage(""));
  // The register form comes from a browser, which writes blanks as "+".
  const auto form = ParseForm(request.body, true);
  const std::string user = FormValue(form, "uid");
  if (!accounts_.Register(user, FormValue(form, "pwd"))) {
    Reply reply = Html(RegisterPage("用户名已被使用或为空，请换一个。"));
    // 409 marks a refused registration, while the page still renders.
    reply.status = 409;
    return reply;
  }
  return Html(RegisterPage("注册成功：" + HtmlEscape(user) + "（免费会员）"));
}

Reply SongLibrary::SongFile(const RequestView& request) const {
  // HEAD is accepted as well. The reply carries only the song pointer and no body; the HTTP side
  // produces the bytes.
  if (request.method != "GET" && request.method != "HEAD") return Text(405, "GET only\n");
  const Song* song = catalog_.FindByUrlPath(request.path);
  if (song == nullptr) return Text(404, "no such song file\n");
  Reply reply;
  reply.contentType = std::string(kSongType);
  reply.song = song;
  return reply;
}

}  // namespace songlib
