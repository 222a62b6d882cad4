// Fixed names, keys and texts of the client's download management: the task list file, the
// service's class and interface ids with the dispatch ids of the methods the client calls, and
// the layout and key of protected catalogue links.
#pragma once

#include <cstdint>

#include "platform/rpc_types.h"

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

// The download core of the background service (CATL_DOWNCOREMGR / ICATL_DOWNCOREMGR).
inline constexpr platform::Guid kDownCoreClsid{
    0x216310D9, 0x4849, 0x4FD7, {0x83, 0x81, 0x5E, 0xC2, 0x35, 0xE6, 0x20, 0x6D}};
inline constexpr platform::Guid kDownCoreIid{
    0x7B24B46C, 0xB075, 0x432B, {0x8A, 0x8D, 0xF2, 0x0C, 0xD7, 0xF5, 0xC5, 0xD7}};

// Dispatch ids of the ICATL_DOWNCOREMGR methods the client calls.
inline constexpr std::int32_t kDispDeleteTask = 5;
inline constexpr std::int32_t kDispStopTask = 6;
inline constexpr std::int32_t kDispGetTaskInfo = 7;
inline constexpr std::int32_t kDispStartTask = 9;
inline constexpr std::int32_t kDispCreateP2SWithoutStart = 16;
inline constexpr std::int32_t kDispSetMaxDownSpeed = 17;

// The service's second interface on the same class: why a task failed or stopped
// (ICATL_TASKREASON, one method).
inline constexpr platform::Guid kTaskReasonIid{
    0x15A0EE58, 0x966E, 0x473D, {0x9A, 0x30, 0xD9, 0x1B, 0x7C, 0x00, 0xFC, 0xB9}};
inline constexpr std::int32_t kDispGetTaskReason = 1;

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
