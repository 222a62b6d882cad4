// The four interfaces of ZFPlatformServiceLib as tables: each method's name, dispatch id and
// parameters (name, direction, type). The service checks every call against them, and zfctl
// calls methods by name from them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/rpc_types.h"

namespace zfps {

struct ParamInfo {
  const char* name;
  platform::RpcDirection direction;
  platform::RpcType type;
};

struct MethodInfo {
  const char* name;
  std::int32_t dispId;  // the method's position in its interface, from 1
  std::vector<ParamInfo> params;
};

struct InterfaceInfo {
  const char* name;       // "ICATL_DOWNCOREMGR"
  const char* className;  // "CATL_DOWNCOREMGR"
  platform::Guid clsid;
  platform::Guid iid;
  std::vector<MethodInfo> methods;
};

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
std::vector<platform::RpcParamSpec> Signature(const MethodInfo& method);

// Dispatch ids of ICATL_DOWNCOREMGR.
enum DownCoreMgrDispId : std::int32_t {
  kCreateBT = 1,
  kCreateBT2,
  kCreateEM,
  kCreateP2S,
  kDeleteTask,
  kStopTask,
  kGetTaskInfo,
  kCheckFinish,
  kStartTask,
  kGetTaskIdByUrl,
  kGetNetworkTraffic,
  kGetCompleteInfo,
  kCreateAutorunTask,
  kGetFileList,
  kSelectPreviewFile,
  kCreateP2SWithoutStart,
  kSetMaxDownspeed,
};

// Dispatch ids of ICATL_TASKREASON.
enum TaskReasonDispId : std::int32_t {
  kGetTaskReason = 1,
};

// Dispatch ids of IATL_P4S.
enum P4SDispId : std::int32_t {
  kP4SStopSync = 1,
  kP4SStopAsync,
  kP4SStart,
  kP4SUpdateInfo,
  kP4SDelete,
  kP4SLimitDownloadSpeed,
  kP4SGetBlockInfo,
  kP4SDelTempFile,
  kP4SDelResumeInfo,
  kP4SSetCacheSize,
  kP4SSetRetry,
  kP4SSetUseServerTime,
  kP4SSetProxy,
  kP4SInitOther,
  kP4SSetPredownloadCancelMode,
  kP4SGetFilenameByURL,
  kP4SGetFilesizeByURL,
  kP4SSetDU,
  kP4SSearchTest,
  kP4SDebugDisableLoadLive,
  kP4SGetTaskLog,
  kP4SParseResume,
  kP4SMoveShare,
  kP4SGetP2PId,
  kP4SGetNetworkTraffic,
  kP4SMakeUpload,
  kP4SGetSharefileUrl,
  kP4SSetUploadSpeedControl,
  kP4SSetUploadSpeedMax,
  kP4SEnableP4S,
  kP4SSetLanguage,
  kP4SGetHostByName,
  kP4SCheckFinish,
  kP4SSetMaxDownspeed,
};

}  // namespace zfps
