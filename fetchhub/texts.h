// The download core's fixed texts: state names, database sections and keys, error texts.
#pragma once

#include <string_view>

namespace fetchhub {

// Display names of the task states 0..11; any other value shows kStateUnknown.
inline constexpr std::u16string_view kStateNames[] = {
    u"Stopped",       u"Stopping",   u"Waiting",     u"Scheduled", u"Loading", u"Download Torrent",
    u"Parse Torrent", u"Connecting", u"Downloading", u"Uploading", u"Error",   u"Complete"};
inline constexpr std::u16string_view kStateUnknown = u"Unknown";
inline constexpr std::u16string_view kStateCompleted = u"Completed";
inline constexpr std::u16string_view kStateCreateFile = u"createfile";
inline constexpr std::u16string_view kStateHashing = u"hashing";

// The task database.
inline constexpr std::string_view kDatabaseFileName = "database.ini";
inline constexpr std::string_view kServiceStateFolder = "ZFPlatformService";
inline constexpr const char* kStateDirVariable = "ZFPS_STATE_DIR";
inline constexpr std::u16string_view kSectionDatabase = u"Database";
inline constexpr std::u16string_view kItemSectionPrefix = u"Item_";
inline constexpr std::u16string_view kKeyItemCount = u"ItemCount";
inline constexpr std::u16string_view kKeyTaskIndex = u"TaskIndex";
inline constexpr std::u16string_view kKeyTabPercent = u"TabPercent";
inline constexpr std::u16string_view kKeyEnableP2S = u"enable_p2s";
inline constexpr std::u16string_view kKeyEnableBT = u"enable_bt";
inline constexpr std::u16string_view kKeyEnableP2P = u"enable_p2p";
inline constexpr std::u16string_view kKeyEnableResume = u"enable_resume";
inline constexpr std::u16string_view kKeyEnableRepeat = u"enable_repeat";
inline constexpr std::u16string_view kKeyEnableAddShare = u"enable_addshare";
inline constexpr std::u16string_view kKeyTitle = u"title";
inline constexpr std::u16string_view kKeyLink = u"Link";
inline constexpr std::u16string_view kKeyReferer = u"Referer";
inline constexpr std::u16string_view kKeyRename = u"Rename";
inline constexpr std::u16string_view kKeyPath = u"Path";
inline constexpr std::u16string_view kKeyHandleId = u"HandleID";
inline constexpr std::u16string_view kKeyIndexBeg = u"IndexBeg";
inline constexpr std::u16string_view kKeyIndexEnd = u"IndexEnd";
inline constexpr std::u16string_view kKeyFilename = u"Filename";
inline constexpr std::u16string_view kKeyFileSize = u"FileSize";
inline constexpr std::u16string_view kKeyDownloaded = u"Downloaded";
inline constexpr std::u16string_view kKeyPercent = u"Percent";
inline constexpr std::u16string_view kKeyCompleted = u"Completed";
inline constexpr std::u16string_view kKeyError = u"Error";
// Written only for a task with a reason (CTaskBase::GetReason), after "Error" (and "MagnetLink").
inline constexpr std::u16string_view kKeyReason = u"Reason";
// Written only for a task with an owner (CTaskBase::SetOwner): the user and group ids whose
// credentials the task's file work uses.
inline constexpr std::u16string_view kKeyOwnerUid = u"OwnerUid";
inline constexpr std::u16string_view kKeyOwnerGid = u"OwnerGid";
inline constexpr std::u16string_view kDefaultTitle = u"DownloadMng";
// Link kinds: an eD2k link, and a local torrent file (a drive path, or an absolute path here).
inline constexpr std::u16string_view kEd2kMarker = u"ed2k:";
inline constexpr std::u16string_view kDrivePathMarker = u":\\";

// The HTTP/FTP engine's files beside the target file.
inline constexpr std::u16string_view kTempSuffix = u".zt";
inline constexpr std::u16string_view kResumeSuffix = u"cfg3";
inline constexpr std::u16string_view kTorrentExtension = u".torrent";

// A failure the HTTP/FTP engine gave no words for.
inline constexpr std::u16string_view kReasonP2SFailed =
    u"the HTTP/FTP engine reported a failure without a reason";

// Error texts (zf_GetLastError).
inline constexpr std::u16string_view kErrP2SPInit = u"P2SP模块初始化错误!";
inline constexpr std::u16string_view kErrEd2kInit = u"emule初始化错误!";
inline constexpr std::u16string_view kErrDatabaseInit = u"任务db初始化错误";
// The id counter ("TaskIndex") has reached the largest id: no new task can get one.
inline constexpr std::u16string_view kErrNoTaskIdLeft =
    u"no task id left: the task counter (TaskIndex) has reached 2147483647; new tasks are refused";
// A database that cannot be read is moved aside as "database.ini.damaged-<date-time>".
inline constexpr char kDamagedLabel[] = "damaged";
inline constexpr std::u16string_view kErrBTUnavailable =
    u"BitTorrent engine not available in this build";
inline constexpr std::u16string_view kErrEd2kUnavailable =
    u"eD2k engine not available in this build";
inline constexpr std::u16string_view kErrShareUnavailable =
    u"sharing engine not available in this build";

}  // namespace fetchhub
