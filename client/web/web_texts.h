// The fixed texts, paths and keys of the client's web exchanges.
#pragma once

#include <cstddef>

namespace tunehaul::web {

// HTTP client.
inline constexpr char kUserAgent[] =
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)\r\n";

// Content types of the form posts and of the download report.
inline constexpr char kFormContentType[] = "application/x-www-form-urlencoded; charset=UTF-8";
inline constexpr char kReportContentType[] = "text/xml; charset=UTF-8";

// Paths on the song-library web server.
inline constexpr char16_t kCheckUserPath[] = u"/services/checkuser/";
inline constexpr char16_t kCheckFilePath[] = u"/services/checkfile/";
inline constexpr char kHelpPath[] = "/services/help/";
inline constexpr char16_t kRegisterPath[] = u"/user/register/";

// Paths on the download server.
inline constexpr char16_t kNoticePath[] = u"/index9.php";
inline constexpr char16_t kSpeedPath[] = u"/speed.php";
inline constexpr char16_t kReportPathPrefix[] = u"/userstat.php?user=";

// Paths on the search site.
inline constexpr char16_t kSearchPath[] = u"/index.php?";
inline constexpr char16_t kUpdateNoticePath[] = u"/index2.php?time=latest";

// Time-outs of the exchanges, in milliseconds.
inline constexpr int kAccountTimeoutMs = 10000;
inline constexpr int kDownloadServerTimeoutMs = 5000;
inline constexpr int kSearchTimeoutMs = 40000;

// The header block of the login check, the download check and the download report, in order.
// The Referer line is built from the web server's address.
inline constexpr char kAcceptHeader[] =
    "Accept: application/json, text/javascript, */*; q=0.01\r\n";
inline constexpr char kRequestedWithHeader[] = "X-Requested-With: XMLHttpRequest\r\n";
inline constexpr char kRefererPrefix[] = "Referer: ";
inline constexpr char kTrailingHeaders[] =
    "Accept-Language: zh-CN\r\n"
    "DNT: 1\r\n"
    "Connection: Keep-Alive\r\n"
    "cache-control: no-cache\r\n";

// Login replies and membership levels.
inline constexpr char16_t kWrongPasswordReply[] = u"400";
inline constexpr char16_t kDiamondCode[] = u"203";
inline constexpr char16_t kGoldCode[] = u"202";
inline constexpr char16_t kPointsCode[] = u"201";
inline constexpr char16_t kDiamondLevel[] = u"钻石会员";
inline constexpr char16_t kGoldLevel[] = u"黄金会员";
inline constexpr char16_t kPointsLevel[] = u"扣点会员";
inline constexpr char16_t kFreeLevel[] = u"免费会员";

// The download check's only authorizing reply.
inline constexpr char16_t kDownloadAuthorized[] = u"0";
// The download check's refusals: the file check failed, the user check failed.
inline constexpr char16_t kFileCheckFailedReply[] = u"1";
inline constexpr char16_t kUserCheckFailedReply[] = u"2";

// Catalogue search reply keys and values.
inline constexpr char kJsonResult[] = "result";
inline constexpr char kJsonResultNum[] = "result_num";
inline constexpr char kJsonNumAll[] = "num_all";
inline constexpr char kJsonName[] = "name";
inline constexpr char kJsonSinger[] = "singer";
inline constexpr char kJsonFileSize[] = "filesize";
inline constexpr char kJsonFileType[] = "filetype";
inline constexpr char kJsonFileUrl[] = "file_url";
inline constexpr char kJsonSongType[] = "song_type";
inline constexpr char kJsonLangType[] = "lang_type";
inline constexpr char kJsonUpdateDate[] = "update_date";
inline constexpr char kJsonFilePath[] = "filepath";
inline constexpr char kJsonFree[] = "free";
inline constexpr char kJsonNotFree[] = "no";
inline constexpr char16_t kPaidText[] = u"收费";
inline constexpr char16_t kFreeText[] = u"免费";

// Update notice reply keys and the label text.
inline constexpr char kJsonAddTime[] = "add_time";
inline constexpr char kJsonNum[] = "num";
inline constexpr char16_t kUpdateInfoPrefix[] = u"最近更新：";
inline constexpr char16_t kUpdateInfoMiddle[] = u" | 本次更新：";
inline constexpr char16_t kUpdateInfoSuffix[] = u" 条";

// Notice poll reply keys.
inline constexpr char kJsonUrlAddr[] = "urladdr";
inline constexpr char kJsonTime[] = "time";
inline constexpr char kJsonUrlType[] = "urltype";

// Usage statistics.
inline constexpr char16_t kChannelKey[] = u"Software\\RO Dezizi\\";
inline constexpr char16_t kChannel1Value[] = u"Channel1";
inline constexpr char16_t kChannel2Value[] = u"Channel2";
inline constexpr std::size_t kChannelMaxChars = 260;
inline constexpr char16_t kStatsProductSegment[] = u"rodezizi";
inline constexpr char16_t kClickRunAction[] = u"clickrun";
inline constexpr unsigned char kVirtualMachinePrefix[] = {0x00, 0x50, 0x56};

// The deployment file.
inline constexpr char kDeploymentFileName[] = "deployment.ini";
inline constexpr char kDeploymentEnv[] = "TUNEHAUL_DEPLOYMENT";
// The machine's deployment file, for every user of an installed client.
inline constexpr char kMachineDeploymentFile[] = "/etc/tunehaul/deployment.ini";
inline constexpr char kDeploymentSection[] = "Servers";
inline constexpr char kDeploymentWebServer[] = "WebServer";
inline constexpr char kDeploymentDownloadServer[] = "DownloadServer";
inline constexpr char kDeploymentStatsServer[] = "StatsServer";
inline constexpr char kDeploymentSearchSite[] = "SearchSite";
inline constexpr char kStatsPathSuffix[] = "/clientaction";

// The paid-content rule when a song is sent to the download list.
inline constexpr char16_t kPaidNeedsLoginText[] = u"收费内容，请登录后下载。";
inline constexpr char16_t kPaidNeedsUpgradeText[] = u"收费内容，请升级为付费用户后下载。";

}  // namespace tunehaul::web
