/*
 * Turns the songs given to 'add' by link into LinkSong records, either from groups of --link
 * options or from the tab-separated text of a song list file. Both sources parse the size with
 * ParseNumber and end in CheckSong, so the link and path must be storable in the task list
 * whichever source they come from. A failure returns an Error instead of a partial list: usage
 * errors carry code 2, and a file that cannot be read carries code 1. ReadLinksFile reads the file
 * with a size bound, hands its bytes to ParseLinksText and puts the file name in front of any
 * error.
 */
#include "client/cli/cli_links.h"

#include <optional>

#include "client/downloads/task_list_store.h"
#include "platform/file_io.h"
#include "platform/text.h"

namespace tunehaul::cli {

using platform::Error;

namespace {

constexpr char kLineSyntax[] = "LINK<tab>CATALOGUE-PATH<tab>BYTES[<tab>NAME]";
// Stripped only from the very start of the text, so that the first line's link does not begin with
// it.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// Why the task list could not hold this link or path, or empty when it can.
std::string Unstorable(const std::string& text, const char* what) {
  // The text is converted to wide characters before CanStoreTaskField judges it.
  if (CanStoreTaskField(platform::Utf8ToWide(text))) return {};
  return std::string(what) + " holds '|' or a NUL, which the download list cannot store";
}

// The checks both sources share: a link, a path, a size in range, texts the list can store.
std::optional<std::string> CheckSong(const LinkSong& song) {
  if (song.link.empty()) return "the link is empty";
  if (std::string why = Unstorable(song.link, "the link"); !why.empty()) return why;
  if (std::string why = Unstorable(song.path, "the catalogue path"); !why.empty()) return why;
  return std::nullopt;
}

}  // namespace

platform::Result<std::vector<LinkSong>> SongsFromLinkOptions(const Arguments& args) {
  std::vector<LinkSong> songs;
  // Which of --path, --size and --name the current link has had, to refuse a second one.
  std::vector<std::string> given;
  // One --size text per link, kept parallel to `songs`; an empty entry means no --size was given
  // for that link.
  std::vector<std::string> sizes;
  for (const auto& [name, value] : args.sequence) {
    if (name == "link") {
      LinkSong song;
      song.link = value;
      // Links are numbered from 1 in command-line order, so the third --link gets the origin
      // "--link 3".
      song.origin = "--link " + std::to_string(songs.size() + 1);
      songs.push_back(std::move(song));
      sizes.emplace_back();
      // Clearing `given` starts the check for a second --path, --size or --name afresh for the new
      // link.
      given.clear();
      continue;
    }
    // Any other option in the sequence is ignored here.
    if (name != "path" && name != "size" && name != "name") continue;
    if (songs.empty()) {
      return Error{"--" + name + " belongs to the --link before it, and none comes before it", 2};
    }
    for (const std::string& had : given) {
      if (had == name) {
        return Error{"--" + name + " is given twice for the link " + songs.back().link +
                         " (each --link takes one --path, --size and --name)",
                     2};
      }
    }
    given.push_back(name);
    if (name == "path") songs.back().path = value;
    if (name == "name") songs.back().name = value;
    // An empty --size value is stored as "-". This keeps it apart from a missing --size, so it
    // fails in ParseNumber with that message instead of being reported as missing.
    if (name == "size") sizes.back() = value.empty() ? "-" : value;
  }
  for (std::size_t i = 0; i < songs.size(); ++i) {
    LinkSong& song = songs[i];
    // The links are checked only after every option was read, so errors found in the loop (an
    // option before any --link, or a repeated one) are reported first.
    if (song.link.empty()) return Error{"--link needs a download link", 2};
    // The download check sends the song's catalogue path and size, and the song-library server
    // allows no download without both: without them the download could only fail.
    std::string missing;
    if (song.path.empty()) {
      missing =
          "--path CATALOGUE-PATH (the song's path on the song-library server, its "
          "\"filepath\" in the catalogue)";
    }
    if (sizes[i].empty()) {
      if (!missing.empty()) missing += " and ";
      missing += "--size BYTES (the song's size in the catalogue)";
    }
    if (!missing.empty()) {
      return Error{
          "add --link needs the song's catalogue path and size, which the download "
          "check sends to the song-library server (it allows no download without "
          "them): give " +
              missing + " after the --link " + song.link +
              "; songs found with 'tunehaul-cli search' carry both, add those by "
              "their number",
          2};
    }
    // The size must be from 1 to INT64_MAX; for example, --size 0 fails with ParseNumber's message
    // followed by the link.
    auto bytes = ParseNumber(sizes[i], "--size", 1, INT64_MAX);
    if (!bytes) return Error{bytes.error().message + " (for the link " + song.link + ")", 2};
    song.size = *bytes;
    if (auto bad = CheckSong(song)) return Error{*bad + ": " + song.link, 2};
  }
  return songs;
}

platform::Result<std::vector<LinkSong>> ParseLinksText(std::string_view text) {
  if (text.substr(0, kUtf8Mark.size()) == kUtf8Mark) text.remove_prefix(kUtf8Mark.size());
  std::vector<LinkSong> songs;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    // When no newline is left, `end` is npos, so substr takes the rest and the whole text is
    // consumed. For "a\nb" the lines are "a" then "b"; a final "\n" leaves the text empty, so it
    // adds no empty last line.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto bad = [lineNumber](const std::string& why) {
      return Error{"line " + std::to_string(lineNumber) + ": " + why + "; nothing was added", 2};
    };
    // The whole line is checked as strict UTF-8 before the comment test, so invalid bytes even in
    // a '#' line refuse the file.
    if (!platform::Utf8ToWideStrict(line)) return bad("not UTF-8 text");
    // Only spaces are trimmed. A line made only of tabs is therefore not skipped as blank; it
    // splits into empty fields and fails on the empty path.
    const std::string_view content = platform::Trim(line, " ", " ");
    if (content.empty() || content.front() == '#') continue;

    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
      // The fields are split from the untrimmed line. On the last field `tab` is npos, so `tab -
      // start` is huge and substr takes the rest: "L\tP\t100" gives the fields L, P and 100.
      const std::size_t tab = line.find('\t', start);
      fields.emplace_back(platform::Trim(line.substr(start, tab - start), " ", " "));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (fields.size() < 3) {
      return bad("it has " + std::to_string(fields.size()) + " field" +
                 (fields.size() == 1 ? "" : "s") + " where " + kLineSyntax +
                 " (separated by tabs) is expected");
    }
    if (fields.size() > 4) {
      return bad("it has " + std::to_string(fields.size()) + " fields where at most four (" +
                 kLineSyntax + ") are expected");
    }
    LinkSong song;
    song.link = std::move(fields[0]);
    song.path = std::move(fields[1]);
    // A fourth field that trims to empty leaves the name empty, as if it were not given.
    if (fields.size() == 4) song.name = std::move(fields[3]);
    song.origin = "line " + std::to_string(lineNumber);
    if (song.path.empty()) return bad("the catalogue path is empty");
    // The size is parsed after the path check, so a line where both are wrong reports the empty
    // path.
    auto size = ParseNumber(fields[2], "the size", 1, INT64_MAX);
    if (!size) return bad(size.error().message);
    song.size = *size;
    if (auto why = CheckSong(song)) return bad(*why);
    songs.push_back(std::move(song));
  }
  // Text holding only blank and comment lines is refused as well.
  if (songs.empty())
    return Error{"it lists no songs (one per line: " + std::string(kLineSyntax) + ")", 2};
  return songs;
}

platform::Result<std::vector<LinkSong>> ReadLinksFile(const std::filesystem::path& file) {
  auto bytes = platform::ReadFileBounded(file, kMaxLinksFileBytes);
  // A read failure, including a file over kMaxLinksFileBytes, gets code 1; parse errors keep their
  // own code.
  if (!bytes) return Error{file.string() + ": " + bytes.error().message, 1};
  auto songs = ParseLinksText(*bytes);
  if (!songs) return Error{file.string() + ": " + songs.error().message, songs.error().code};
  return songs;
}

}  // namespace tunehaul::cli
