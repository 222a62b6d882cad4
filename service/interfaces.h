// The interfaces of ZFPlatformServiceLib, each method written once as a type: dispatch id, name
// and parameters (name, direction, wire type). The service serves its calls from these types, the
// client makes its calls from them, and zfctl reads them as a table to call any method by name;
// a method whose parameters change here no longer builds against a server handler or a client
// call written for the old ones.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/rpc_contract.h"
#include "platform/rpc_types.h"
#include "service/names.h"

namespace zfps {

namespace wire {
// Short names for the platform RpcType values that the method lists below use; every parameter
// declared with one of these names takes that platform type, so changing a mapping here retypes
// all of them at once.
inline constexpr auto kLong = platform::RpcType::kLong;
// Only SetProxy's server_port on IATL_P4S is declared with this type.
inline constexpr auto kUlong = platform::RpcType::kUlong;
// Sixty-four-bit values use this: the filesize outputs of GetTaskInfo, GetCompleteInfo and
// GetFilesizeByURL, both CheckFinish file_off inputs, and GetP2PId's PCID.
inline constexpr auto kLongLong = platform::RpcType::kLongLong;
// Used for GetTaskInfo's percent and MakeUpload's progress.
inline constexpr auto kFloat = platform::RpcType::kFloat;
// Most flags (bSeek, bEnable, bUse, bLangEn) are declared as kLong; only DeleteTask's bDeleteFile
// uses this variant boolean type, so that argument's wire type differs from every other flag's.
inline constexpr auto kBool = platform::RpcType::kVariantBool;
// Text crosses as this string type, including the Base64 records of IATL_P4S, the option and file
// lists of IATL_BT, and MakeUpload's hStopEvent.
inline constexpr auto kText = platform::RpcType::kBstr;
// The handle that StartDownload writes has the same wire type as the bitsHandle that
// SetJobProfile, GetFileStatus and SetFileSelection take; no other interface uses it.
inline constexpr auto kHandle = platform::RpcType::kOleHandle;
using platform::RpcMethod;
using platform::RpcMethodList;
using platform::rpc::In;
using platform::rpc::InNullableText;
using platform::rpc::InOut;
using platform::rpc::Out;

// What every interface below uses to write its methods: Method<id, name, parameters...> and the
// parameter kinds that occur most.
template <class Itf>
struct Interface {
  // Passes Itf, the interface being defined, as the first argument of RpcMethod, so a method type
  // written inside one interface belongs to it; each shown interface numbers its ids from 1 in the
  // order of its Methods list, and interfaces.cc passes those with methods to RpcNumberedInOrder
  // in a static_assert.
  template <std::int32_t Id, platform::RpcName N, class... Ps>
  using Method = RpcMethod<Itf, Id, N, Ps...>;
  // These shorthands fix only a parameter's name; every other combination, such as a 64-bit or
  // float output, a nullable text or an in-out, is written with the wire templates directly.
  template <platform::RpcName N>
  using InText = In<N, kText>;
  // Task and job ids, speeds, byte counts and most flags arrive through this input kind.
  template <platform::RpcName N>
  using InLong = In<N, kLong>;
  // Besides ids, every ret, bRet and bSuccess result is an output of this kind.
  template <platform::RpcName N>
  using OutLong = Out<N, kLong>;
  // Text outputs include the Base64 task_info and block_info records of IATL_P4S.
  template <platform::RpcName N>
  using OutText = Out<N, kText>;
  // Only IATL_BT declares parameters with it.
  template <platform::RpcName N>
  using InHandle = In<N, kHandle>;
};
}  // namespace wire

// The download core (class CATL_DOWNCOREMGR).
struct DownCoreMgr : wire::Interface<DownCoreMgr> {
  // FindInterface matches both kName and kClassName exactly, so a caller may name this interface
  // either way.
  static constexpr const char* kName = "ICATL_DOWNCOREMGR";
  // TaskReason has the same class name; because DownCoreMgr comes first in Interfaces(), a lookup
  // by this name returns DownCoreMgr.
  static constexpr const char* kClassName = "CATL_DOWNCOREMGR";
  // TaskReason has this clsid too; ClassRegistrations in registration.cc skips an interface whose
  // clsid is already listed, so the two interfaces give a single class registration.
  static constexpr platform::Guid kClsid = kClsidDownCoreMgr;
  // RegisterTypeLib writes one Interface key for each entry of Interfaces(), keyed by its IID,
  // this one included.
  static constexpr platform::Guid kIid = kIidDownCoreMgr;


  using CreateBT = Method<1, "CreateBT", InText<"pszTorrentPath">, InText<"pszSavePath">,
                          OutLong<"taskId">>;
  using CreateBT2 =
      Method<2, "CreateBT2", InText<"lpMagnetURL">, InText<"pszSavePath">, OutLong<"taskId">>;
  using CreateEM =
      Method<3, "CreateEM", InText<"lpszED2K">, InText<"pszSavePath">, OutLong<"taskId">>;
  using CreateP2S =
      Method<4, "CreateP2S", InText<"pszURLPath">, InText<"pszSavePath">, OutLong<"taskId">>;
  using DeleteTask = Method<5, "DeleteTask", InLong<"taskId">, wire::In<"bDeleteFile", wire::kBool>>;
  using StopTask = Method<6, "StopTask", InLong<"taskId">>;
  using GetTaskInfo = Method<7, "GetTaskInfo", InLong<"taskId">,
                             wire::Out<"filesize", wire::kLongLong>, OutLong<"state">,
                             wire::Out<"percent", wire::kFloat>, OutText<"filepath">,
                             OutLong<"speed">>;
  using CheckFinish =
      Method<8, "CheckFinish", InLong<"taskId">, wire::In<"file_off", wire::kLongLong>,
             InLong<"bytes">, OutText<"filepath">, InLong<"bSeek">, OutLong<"ret">>;
  using StartTask = Method<9, "StartTask", InLong<"taskId">, OutLong<"ret">>;
  using GetTaskIdByUrl = Method<10, "GetTaskIdByUrl", InText<"url">, OutLong<"taskId">>;
  using GetNetworkTraffic = Method<11, "p2s_p2p_get_network_traffic", OutLong<"netstate">>;
  using GetCompleteInfo =
      Method<12, "GetCompleteInfo", InLong<"taskId">, OutText<"complete_start">,
             OutText<"complete_end">, OutLong<"count">, wire::Out<"filesize", wire::kLongLong>>;
  using CreateAutorunTask =
      Method<13, "CreateAutorunTask", InText<"url">, InText<"dir">, OutLong<"taskId">>;
  using GetFileList = Method<14, "GetFileList", InLong<"taskId">, OutText<"filelist">>;
  using SelectPreviewFile = Method<15, "SelectPreviewFile", InLong<"taskId">, InText<"filename">>;
  using CreateP2SWithoutStart = Method<16, "CreateP2SWithoutStart", InText<"pszURLPath">,
                                       InText<"pszSavePath">, OutLong<"taskId">>;
  using SetMaxDownspeed = Method<17, "p2s_set_max_downspeed", InLong<"nBps">>;

  using Methods =
      wire::RpcMethodList<CreateBT, CreateBT2, CreateEM, CreateP2S, DeleteTask, StopTask,
                          GetTaskInfo, CheckFinish, StartTask, GetTaskIdByUrl, GetNetworkTraffic,
                          GetCompleteInfo, CreateAutorunTask, GetFileList, SelectPreviewFile,
                          CreateP2SWithoutStart, SetMaxDownspeed>;
};

// Why a task failed or stopped by itself: a second interface of class CATL_DOWNCOREMGR.
struct TaskReason : wire::Interface<TaskReason> {
  // A lookup reaches this interface only by this name, since its class name resolves to
  // DownCoreMgr first.
  static constexpr const char* kName = "ICATL_TASKREASON";
  static constexpr const char* kClassName = "CATL_DOWNCOREMGR";
  static constexpr platform::Guid kClsid = kClsidDownCoreMgr;
  // The only identifier that sets this interface apart from DownCoreMgr within the shared class.
  static constexpr platform::Guid kIid = kIidTaskReason;

  using GetTaskReason = Method<1, "GetTaskReason", InLong<"taskId">, OutText<"reason">>;

  using Methods = wire::RpcMethodList<GetTaskReason>;
};

// The HTTP/FTP engine method by method (class ATL_P4S). Records (task parameters, task
// information, block maps) cross as Base64 text.
struct P4S : wire::Interface<P4S> {
  // Two method names repeat DownCoreMgr's under other ids: p2s_p2p_get_network_traffic is 25 here
  // and 11 there, and CheckFinish is 33 here and 8 there; FindMethod searches one interface at a
  // time, so the duplicates do not clash.
  static constexpr const char* kName = "IATL_P4S";
  static constexpr const char* kClassName = "ATL_P4S";
  static constexpr platform::Guid kClsid = kClsidP4S;
  static constexpr platform::Guid kIid = kIidP4S;


  using StopSync = Method<1, "StopSync", InLong<"nId">>;
  using StopAsync = Method<2, "StopAsync", InLong<"nId">>;
  using Start = Method<3, "Start", InText<"task_param">, OutLong<"nId">>;
  using UpdateInfo = Method<4, "UpdateInfo", InLong<"nId">, OutText<"task_info">>;
  using Delete = Method<5, "Delete", InLong<"nId">>;
  using LimitDownloadSpeed = Method<6, "LimitDownloadSpeed", InLong<"nId">, InLong<"nBps">>;
  using GetBlockInfo =
      Method<7, "GetBlockInfo", InLong<"nId">, InLong<"max_array_items">, OutText<"block_info">,
             OutLong<"block_size">, OutLong<"ret_array_items">>;
  using DelTempFile = Method<8, "DelTempFile", InText<"task_param">>;
  using DelResumeInfo = Method<9, "DelResumeInfo", InText<"task_param">>;
  using SetCacheSize = Method<10, "SetCacheSize", InLong<"bytes">>;
  using SetRetry =
      Method<11, "SetRetry", InLong<"timeouts">, InLong<"retry_wait">, InLong<"retry_max">>;
  using SetUseServerTime = Method<12, "SetUseServerTime", InLong<"bUse">>;
  using SetProxy = Method<13, "SetProxy", InLong<"proxy_type">,
                          wire::In<"server_port", wire::kUlong>, InText<"server_name">,
                          wire::InNullableText<"username">, wire::InNullableText<"password">>;
  using InitOther = Method<14, "InitOther">;
  using SetPredownloadCancelMode = Method<15, "SetPredownloadCancelMode", InLong<"nId">>;
  using GetFilenameByURL = Method<16, "GetFilenameByURL", InText<"url">,
                                  OutText<"filename_buf">, InLong<"max_buf">>;
  using GetFilesizeByURL =
      Method<17, "GetFilesizeByURL", InText<"url">, wire::Out<"filesize", wire::kLongLong>>;
  using SetDU = Method<18, "SetDU", InLong<"du_mode">>;
  using SearchTest = Method<19, "SearchTest", InText<"url">, OutText<"result">>;
  using DebugDisableLoadLive = Method<20, "DebugDisableLoadLive">;
  using GetTaskLog = Method<21, "GetTaskLog", InLong<"nId">, OutText<"pLine">,
                            InLong<"nMaxLineSize">, OutLong<"color">, OutLong<"nIndex">,
                            OutLong<"thread_id">>;
  using ParseResume =
      Method<22, "ParseResume", InText<"zt_dir">, InText<"zt_filename">, OutText<"task_param">,
             OutText<"task_info">, OutLong<"bSuccess">>;
  using MoveShare =
      Method<23, "p2s_p2p_move_share", InText<"pfilenameOld">, InText<"pfilenameNew">>;
  using GetP2PId = Method<24, "p2s_get_p2p_id", wire::Out<"PCID", wire::kLongLong>,
                          OutLong<"uid">, OutLong<"net_type">, OutLong<"wan_ip">,
                          OutLong<"wan_port">, OutLong<"lan_ip">, OutLong<"lan_port">>;
  using GetNetworkTraffic = Method<25, "p2s_p2p_get_network_traffic", OutLong<"ret">>;
  using MakeUpload = Method<26, "p2s_make_upload", InText<"pfilename">, OutText<"hStopEvent">,
                            wire::Out<"progress", wire::kFloat>, OutLong<"bRet">>;
  using GetSharefileUrl =
      Method<27, "p2s_get_sharefile_url", InText<"pfilename">, OutText<"pUrl">, OutLong<"bRet">>;
  using SetUploadSpeedControl = Method<28, "p2s_p2p_set_upload_speed_control", InLong<"nMode">>;
  using SetUploadSpeedMax = Method<29, "p2s_p2p_set_upload_speed_max", InLong<"max_speed">>;
  using EnableP4S = Method<30, "p2s_enable_p4s", InLong<"bEnable">>;
  using SetLanguage = Method<31, "p2s_setlanguage", InLong<"bLangEn">, OutLong<"bRet">>;
  using GetHostByName = Method<32, "p2s_p2p_gethostbyname_event", InText<"szHost">, OutLong<"ip">>;
  using CheckFinish =
      Method<33, "CheckFinish", InLong<"nId">, wire::In<"file_off", wire::kLongLong>,
             InLong<"bytes">, OutText<"filename">, InLong<"bSeek">, OutLong<"ret">>;
  using SetMaxDownspeed = Method<34, "p2s_p2p_set_max_downspeed", InLong<"nBps">>;

  using Methods = wire::RpcMethodList<
      StopSync, StopAsync, Start, UpdateInfo, Delete, LimitDownloadSpeed, GetBlockInfo,
      DelTempFile, DelResumeInfo, SetCacheSize, SetRetry, SetUseServerTime, SetProxy, InitOther,
      SetPredownloadCancelMode, GetFilenameByURL, GetFilesizeByURL, SetDU, SearchTest,
      DebugDisableLoadLive, GetTaskLog, ParseResume, MoveShare, GetP2PId, GetNetworkTraffic,
      MakeUpload, GetSharefileUrl, SetUploadSpeedControl, SetUploadSpeedMax, EnableP4S,
      SetLanguage, GetHostByName, CheckFinish, SetMaxDownspeed>;
};

// The BitTorrent engine's interface (class ATL_BT): its methods accept their arguments and
// write nothing.
struct BT : wire::Interface<BT> {
  // Every method name carries the _bt_BITS_ prefix, and FindMethod matches names exactly, so a
  // lookup by name needs the full prefixed name.
  static constexpr const char* kName = "IATL_BT";
  static constexpr const char* kClassName = "ATL_BT";
  static constexpr platform::Guid kClsid = kClsidBT;
  static constexpr platform::Guid kIid = kIidBT;


  using SetPreferrence = Method<1, "_bt_BITS_SetPreferrence", wire::In<"options", wire::kText>,
                                OutLong<"ret">>;
  using GetPreferrence = Method<2, "_bt_BITS_GetPreferrence", wire::Out<"options", wire::kText>,
                                OutLong<"ret">>;
  using ParseTorrentInfo =
      Method<3, "_bt_BITS_ParseTorrentInfo", wire::In<"lpszTorrentFile", wire::kText>,
             wire::Out<"info", wire::kText>, OutLong<"ret">>;
  using StartDownload =
      Method<4, "_bt_BITS_StartDownload", wire::InOut<"bitsParams", wire::kText>,
             wire::Out<"files", wire::kText>, wire::Out<"handle", wire::kHandle>>;
  using SetJobProfile =
      Method<5, "_bt_BITS_SetJobProfile", InHandle<"bitsHandle">, InLong<"dwMaxConnection">,
             InLong<"dwMaxDownload">, InLong<"dwMaxUpload">, OutLong<"ret">>;
  using GetFileStatus =
      Method<6, "_bt_BITS_GetFileStatus", InHandle<"bitsHandle">, wire::Out<"files", wire::kText>,
             wire::InOut<"dwCount", wire::kLong>>;
  using SetFileSelection = Method<7, "_bt_BITS_SetFileSelection", InHandle<"bitsHandle">,
                                  wire::In<"files", wire::kText>, OutLong<"ret">>;

  using Methods = wire::RpcMethodList<SetPreferrence, GetPreferrence, ParseTorrentInfo,
                                      StartDownload, SetJobProfile, GetFileStatus,
                                      SetFileSelection>;
};

// The eD2k engine's interface (class ATL_EM): no methods.
struct EM : wire::Interface<EM> {
  // With an empty Methods list this interface still appears in Interfaces(), so registration
  // writes its class and its Interface key, and FindMethod on it always returns null.
  static constexpr const char* kName = "IATL_EM";
  static constexpr const char* kClassName = "ATL_EM";
  static constexpr platform::Guid kClsid = kClsidEM;
  static constexpr platform::Guid kIid = kIidEM;
  using Methods = wire::RpcMethodList<>;
};

// The task states GetTaskInfo reports (its "state"), as the download core numbers them.
enum class ReportedState : std::int32_t {
  // Zero, so a value-initialized ReportedState reads as stopped; these numbers are the values
  // GetTaskInfo reports, so renumbering any enumerator would misread the state a client receives.
  kStopped = 0,
  kStopping = 1,
  kWaiting = 2,
  kScheduled = 3,
  kLoading = 4,
  kDownloadTorrent = 5,
  kParseTorrent = 6,
  kConnecting = 7,
  kDownloading = 8,
  kUploading = 9,
  // For a task in this state, GetTaskReason on ICATL_TASKREASON with the same taskId gives the
  // reason text.
  kError = 10,
  // The highest value; because the numbers have no gaps from 0, any state from 0 to 11 has an
  // enumerator, while a cast from another int32 still compiles but names none.
  kComplete = 11,
};

// The interfaces as a table, for zfctl, registration and checks at run time.
using ParamInfo = platform::RpcParamInfo;
using MethodInfo = platform::RpcMethodInfo;
using InterfaceInfo = platform::RpcInterfaceInfo;

// The interfaces in the order ICATL_DOWNCOREMGR, IATL_P4S, IATL_BT, IATL_EM, ICATL_TASKREASON
// (the last one a second interface of class CATL_DOWNCOREMGR).
const std::vector<InterfaceInfo>& Interfaces();
// By interface name or class name, exactly (a class name gives its first interface); null when
// unknown.
const InterfaceInfo* FindInterface(std::string_view name);
// By method name, exactly; null when unknown.
const MethodInfo* FindMethod(const InterfaceInfo& itf, std::string_view name);
// By dispatch id; null when unknown.
const MethodInfo* FindMethod(const InterfaceInfo& itf, std::int32_t dispId);
// Copies only each parameter's direction and wire type, in declaration order, and leaves out the
// names; a method without parameters, such as InitOther or DebugDisableLoadLive, gives an empty
// vector.
std::vector<platform::RpcParamSpec> Signature(const MethodInfo& method);

}  // namespace zfps
