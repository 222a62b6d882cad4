/*
 * Writes the search, update notice and notice replies as hand-built JSON text, then lets Finish
 * apply the chosen JSON fault. Member appends one key and value along with the separating comma.
 * The numbers fault writes some values unquoted, and the missing fault leaves some members out.
 */
#include "tools/songlib-server/json_text.h"

#include "tools/songlib-server/constants.h"

namespace songlib {
namespace {

// A reply text a broken server might send in place of JSON.
constexpr const char kNotJsonPage[] =
    "<html><head><title>502 Bad Gateway</title></head><body>502 Bad Gateway</body></html>";

// Appends a string as it stands. Double quotes and control characters cannot be written without
// an escape the client would not read, so they are left out; catalogue data holds none.
void AppendRaw(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    // Quotes and bytes below 0x20 are skipped; every other byte, UTF-8 included, passes through
    // unchanged.
    if (c == '"' || (static_cast<unsigned char>(c) < 0x20)) continue;
    out += c;
  }
  out += '"';
}

void Member(std::string& out, const char* key, const std::string& value, bool asNumber = false) {
  // A member right after "{" gets no comma. This needs out to be non-empty, which holds because
  // every caller starts with "{".
  if (out.back() != '{') out += ',';
  out += '"';
  out += key;
  out += "\":";
  if (asNumber) {
    // With asNumber the value is unquoted, and an empty value is written as 0.
    out += value.empty() ? "0" : value;
  } else {
    AppendRaw(out, value);
  }
}

// What the trailing faults append after a whole reply.
constexpr const char kTrailingComment[] = "\n<!-- served in 0.01 s -->\n";
constexpr const char kSecondDocument[] = "\n{\"served\":\"0.01\",\"result\":\"second\"}\n";

std::string Finish(std::string text, JsonFault fault) {
  switch (fault) {
    case JsonFault::kNotJson:
      // Replaces the whole reply and ignores the built text.
      return kNotJsonPage;
    case JsonFault::kTruncated:
      // Keeps the first half of the bytes: a 100-byte reply keeps 50, which can split a member or
      // a UTF-8 character.
      text.resize(text.size() / 2);
      break;
    case JsonFault::kTrailing:
      text += kTrailingComment;
      break;
    case JsonFault::kSecond:
      text += kSecondDocument;
      break;
    default:
      break;
  }
  return text;
}

}  // namespace

std::string SearchReplyJson(const SearchPage& page, JsonFault fault) {
  const bool numbers = fault == JsonFault::kNumbers;
  const bool missing = fault == JsonFault::kMissing;
  std::string out = "{\"result\":[";
  for (std::size_t i = 0; i < page.songs.size(); ++i) {
    const Song& song = *page.songs[i];
    if (i > 0) out += ',';
    out += '{';
    Member(out, "name", song.name);
    Member(out, "singer", song.singer);
    // The missing fault drops filesize here and result_num below; the numbers fault writes
    // filesize and num_all without quotes.
    if (!missing) Member(out, "filesize", std::to_string(song.fileSize), numbers);
    Member(out, "filetype", song.fileType);
    Member(out, "file_url", song.fileUrl);
    Member(out, "song_type", song.songType);
    Member(out, "lang_type", song.langType);
    Member(out, "update_date", song.updateDate);
    Member(out, "filepath", song.filePath);
    // free is "no" for paid songs and "yes" for the rest.
    Member(out, "free", std::string(song.paid ? kPaid : kFree));
    out += '}';
  }
  out += ']';
  if (!missing) {
    out += ",\"result_num\":{";
    Member(out, "num_all", std::to_string(page.total), numbers);
    out += '}';
  }
  out += '}';
  return Finish(std::move(out), fault);
}

std::string UpdateNoticeJson(const UpdateInfo& info, JsonFault fault) {
  std::string out = "{\"result\":{";
  Member(out, "add_time", info.addTime);
  if (fault != JsonFault::kMissing) {
    Member(out, "num", std::to_string(info.count), fault == JsonFault::kNumbers);
  }
  out += "}}";
  return Finish(std::move(out), fault);
}

std::string NoticeJson(const NoticeInfo& notice, JsonFault fault) {
  std::string out = "{";
  if (fault != JsonFault::kMissing) Member(out, "urladdr", notice.urlAddr);
  Member(out, "time", notice.time, fault == JsonFault::kNumbers);
  // urltype appears only when set, and it takes the numbers fault the same way time does.
  if (!notice.urlType.empty()) {
    Member(out, "urltype", notice.urlType, fault == JsonFault::kNumbers);
  }
  out += '}';
  return Finish(std::move(out), fault);
}

}  // namespace songlib
