// Fixed texts of the reference song-library server: the paths the client asks for, the replies it
// reads and the link key of protected links live here and nowhere else (the demo catalogue's
// word lists are in catalog_words.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace songlib {

// Paths the client requests (matched without regard to letter case).
inline constexpr std::string_view kPathCheckUser = "/services/checkuser/";
inline constexpr std::string_view kPathCheckFile = "/services/checkfile/";
inline constexpr std::string_view kPathHelp = "/services/help/";
inline constexpr std::string_view kPathRegister = "/user/register/";
inline constexpr std::string_view kPathSearch = "/index.php";
inline constexpr std::string_view kPathUpdateNotice = "/index2.php";
inline constexpr std::string_view kPathNotice = "/index9.php";
inline constexpr std::string_view kPathSpeed = "/speed.php";
inline constexpr std::string_view kPathReport = "/userstat.php";
inline constexpr std::string_view kPathUsage = "/clientaction";
inline constexpr std::string_view kPathSongs = "/songs/";
inline constexpr std::string_view kPathNoticePages = "/notice/";
inline constexpr std::string_view kPathControl = "/_control/";

// Login check replies: the first three characters name the level, the fourth is a separator,
// the rest is the expiry date or the points balance.
inline constexpr std::string_view kLoginWrong = "400";
inline constexpr std::string_view kLevelDiamond = "203";
inline constexpr std::string_view kLevelGold = "202";
inline constexpr std::string_view kLevelPoints = "201";
inline constexpr std::string_view kLevelFree = "200";
inline constexpr char kLoginSeparator = '|';

// Download check replies.
inline constexpr std::string_view kCheckAuthorized = "0";
inline constexpr std::string_view kCheckFileFailed = "1";
inline constexpr std::string_view kCheckUserFailed = "2";
// What one authorized paid download costs a points member.
inline constexpr int kPointsPerPaidSong = 1;

// Session cookie set by the account exchanges.
inline constexpr std::string_view kSessionCookie = "SONGLIBSESSID";

// Protected links: "zipfetch://" + upper-case hex of the enciphered URL + ":lumadi", enciphered
// with the client's 16-character link key.
inline constexpr std::string_view kProtectedScheme = "zipfetch://";
inline constexpr std::string_view kProtectedSuffix = ":lumadi";
inline constexpr std::string_view kLinkKey = "qizoqizofenafena";

// Catalogue search.
inline constexpr int kDefaultPageSize = 40;
inline constexpr int kMaxPageSize = 200;

// Catalogue JSON field values.
inline constexpr std::string_view kPaid = "no";  // "free":"no" marks paid content
inline constexpr std::string_view kFree = "yes";

inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";
inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
inline constexpr std::string_view kSongType = "application/octet-stream";

// Default listening addresses. The download server's port is the one the client's deployment
// names by default.
inline constexpr std::string_view kDefaultHost = "127.0.0.1";
inline constexpr int kDefaultWebPort = 8080;
inline constexpr int kDefaultDownloadPort = 8034;
inline constexpr std::uint64_t kDefaultSeed = 20261212;
inline constexpr int kDefaultSongCount = 360;

}  // namespace songlib
