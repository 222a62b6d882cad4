// Fixed names, keys and texts of the client's download management: the task list file and the
// layout and key of protected catalogue links. (The service's classes, interfaces and methods are
// its interface definition's, service/interfaces.h.)
#pragma once

namespace tunehaul::downloads {

// The task list file, in the "dat" folder of the client data folder.
inline constexpr char16_t kDatFolder[] = u"dat";
inline constexpr char16_t kTaskListFileName[] = u"dwcorelist.db";
// The section name is spelled this way in every file written so far; it must stay as it is.
inline constexpr char16_t kTaskListSection[] = u"tunehaul Downlaod List";
inline constexpr char16_t kItemCountKey[] = u"itemcount";
// Item keys are this prefix followed by the zero-based index in decimal.
inline constexpr char16_t kItemKeyPrefix[] = u"记录";
inline constexpr char16_t kFieldSeparator = u'|';

// Protected catalogue links: kProtectedScheme, the enciphered link body in hexadecimal, then
// kProtectedSuffix. The body is enciphered with kLinkKey.
inline constexpr char kProtectedScheme[] = "zipfetch://";
inline constexpr char kProtectedSuffix[] = ":lumadi";
inline constexpr char kLinkKey[] = "qizoqizofenafena";

}  // namespace tunehaul::downloads

// The song list file, in the same "dat" folder. Its single section holds "itemcount" and the
// item keys (kItemCountKey, kItemKeyPrefix) like the task list; values are fields joined with
// kFieldSeparator.
namespace tunehaul::downloads {
inline constexpr char16_t kSongListFileName[] = u"dwitemlist.db";
inline constexpr char16_t kSongListSection[] = u"tunehaul item List";

// The download manager's speed report: one entry per running download, joined with
// kSpeedReportSeparator; the fields are the song's catalogue path and its speed in bytes per
// second.
inline constexpr char16_t kSpeedReportFileOpen[] = u"{\"file\":\"";
inline constexpr char16_t kSpeedReportSpeedOpen[] = u"\",\"speed\":\"";
inline constexpr char16_t kSpeedReportClose[] = u"\"}";
inline constexpr char16_t kSpeedReportSeparator[] = u",";

// The reason a song shows when its task's record was lost with a damaged task list: the song
// is kept, failed, with an item whose link is empty (a link no task ever has), so it is known
// again after a restart.
inline constexpr char16_t kTaskListDamagedReason[] = u"task list damaged";

// The song list's message when the service created no task for a new song.
inline constexpr char16_t kTaskAddFailedText[] = u"任务添加失败";
inline constexpr char16_t kMessageCaption[] = u"提示";
}  // namespace tunehaul::downloads
