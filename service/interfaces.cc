#include "service/interfaces.h"

#include "service/names.h"

namespace zfps {
namespace {

using platform::RpcDirection;
using platform::RpcType;

constexpr RpcDirection kIn = RpcDirection::kIn;
constexpr RpcDirection kOut = RpcDirection::kOut;
constexpr RpcDirection kInOut = RpcDirection::kInOut;
constexpr RpcType L = RpcType::kLong;
constexpr RpcType UL = RpcType::kUlong;
constexpr RpcType LL = RpcType::kLongLong;
constexpr RpcType F = RpcType::kFloat;
constexpr RpcType VB = RpcType::kVariantBool;
constexpr RpcType S = RpcType::kBstr;
constexpr RpcType H = RpcType::kOleHandle;

std::vector<InterfaceInfo> Build() {
  std::vector<InterfaceInfo> all;
  all.push_back(
      {"ICATL_DOWNCOREMGR",
       "CATL_DOWNCOREMGR",
       kClsidDownCoreMgr,
       kIidDownCoreMgr,
       {
           {"CreateBT",
            1,
            {{"pszTorrentPath", kIn, S}, {"pszSavePath", kIn, S}, {"taskId", kOut, L}}},
           {"CreateBT2",
            2,
            {{"lpMagnetURL", kIn, S}, {"pszSavePath", kIn, S}, {"taskId", kOut, L}}},
           {"CreateEM", 3, {{"lpszED2K", kIn, S}, {"pszSavePath", kIn, S}, {"taskId", kOut, L}}},
           {"CreateP2S", 4, {{"pszURLPath", kIn, S}, {"pszSavePath", kIn, S}, {"taskId", kOut, L}}},
           {"DeleteTask", 5, {{"taskId", kIn, L}, {"bDeleteFile", kIn, VB}}},
           {"StopTask", 6, {{"taskId", kIn, L}}},
           {"GetTaskInfo",
            7,
            {{"taskId", kIn, L},
             {"filesize", kOut, LL},
             {"state", kOut, L},
             {"percent", kOut, F},
             {"filepath", kOut, S},
             {"speed", kOut, L}}},
           {"CheckFinish",
            8,
            {{"taskId", kIn, L},
             {"file_off", kIn, LL},
             {"bytes", kIn, L},
             {"filepath", kOut, S},
             {"bSeek", kIn, L},
             {"ret", kOut, L}}},
           {"StartTask", 9, {{"taskId", kIn, L}, {"ret", kOut, L}}},
           {"GetTaskIdByUrl", 10, {{"url", kIn, S}, {"taskId", kOut, L}}},
           {"p2s_p2p_get_network_traffic", 11, {{"netstate", kOut, L}}},
           {"GetCompleteInfo",
            12,
            {{"taskId", kIn, L},
             {"complete_start", kOut, S},
             {"complete_end", kOut, S},
             {"count", kOut, L},
             {"filesize", kOut, LL}}},
           {"CreateAutorunTask", 13, {{"url", kIn, S}, {"dir", kIn, S}, {"taskId", kOut, L}}},
           {"GetFileList", 14, {{"taskId", kIn, L}, {"filelist", kOut, S}}},
           {"SelectPreviewFile", 15, {{"taskId", kIn, L}, {"filename", kIn, S}}},
           {"CreateP2SWithoutStart",
            16,
            {{"pszURLPath", kIn, S}, {"pszSavePath", kIn, S}, {"taskId", kOut, L}}},
           {"p2s_set_max_downspeed", 17, {{"nBps", kIn, L}}},
       }});
  all.push_back(
      {"IATL_P4S",
       "ATL_P4S",
       kClsidP4S,
       kIidP4S,
       {
           {"StopSync", 1, {{"nId", kIn, L}}},
           {"StopAsync", 2, {{"nId", kIn, L}}},
           {"Start", 3, {{"task_param", kIn, S}, {"nId", kOut, L}}},
           {"UpdateInfo", 4, {{"nId", kIn, L}, {"task_info", kOut, S}}},
           {"Delete", 5, {{"nId", kIn, L}}},
           {"LimitDownloadSpeed", 6, {{"nId", kIn, L}, {"nBps", kIn, L}}},
           {"GetBlockInfo",
            7,
            {{"nId", kIn, L},
             {"max_array_items", kIn, L},
             {"block_info", kOut, S},
             {"block_size", kOut, L},
             {"ret_array_items", kOut, L}}},
           {"DelTempFile", 8, {{"task_param", kIn, S}}},
           {"DelResumeInfo", 9, {{"task_param", kIn, S}}},
           {"SetCacheSize", 10, {{"bytes", kIn, L}}},
           {"SetRetry", 11, {{"timeouts", kIn, L}, {"retry_wait", kIn, L}, {"retry_max", kIn, L}}},
           {"SetUseServerTime", 12, {{"bUse", kIn, L}}},
           {"SetProxy",
            13,
            {{"proxy_type", kIn, L},
             {"server_port", kIn, UL},
             {"server_name", kIn, S},
             {"username", kIn, S},
             {"password", kIn, S}}},
           {"InitOther", 14, {}},
           {"SetPredownloadCancelMode", 15, {{"nId", kIn, L}}},
           {"GetFilenameByURL",
            16,
            {{"url", kIn, S}, {"filename_buf", kOut, S}, {"max_buf", kIn, L}}},
           {"GetFilesizeByURL", 17, {{"url", kIn, S}, {"filesize", kOut, LL}}},
           {"SetDU", 18, {{"du_mode", kIn, L}}},
           {"SearchTest", 19, {{"url", kIn, S}, {"result", kOut, S}}},
           {"DebugDisableLoadLive", 20, {}},
           {"GetTaskLog",
            21,
            {{"nId", kIn, L},
             {"pLine", kOut, S},
             {"nMaxLineSize", kIn, L},
             {"color", kOut, L},
             {"nIndex", kOut, L},
             {"thread_id", kOut, L}}},
           {"ParseResume",
            22,
            {{"zt_dir", kIn, S},
             {"zt_filename", kIn, S},
             {"task_param", kOut, S},
             {"task_info", kOut, S},
             {"bSuccess", kOut, L}}},
           {"p2s_p2p_move_share", 23, {{"pfilenameOld", kIn, S}, {"pfilenameNew", kIn, S}}},
           {"p2s_get_p2p_id",
            24,
            {{"PCID", kOut, LL},
             {"uid", kOut, L},
             {"net_type", kOut, L},
             {"wan_ip", kOut, L},
             {"wan_port", kOut, L},
             {"lan_ip", kOut, L},
             {"lan_port", kOut, L}}},
           {"p2s_p2p_get_network_traffic", 25, {{"ret", kOut, L}}},
           {"p2s_make_upload",
            26,
            {{"pfilename", kIn, S},
             {"hStopEvent", kOut, S},
             {"progress", kOut, F},
             {"bRet", kOut, L}}},
           {"p2s_get_sharefile_url",
            27,
            {{"pfilename", kIn, S}, {"pUrl", kOut, S}, {"bRet", kOut, L}}},
           {"p2s_p2p_set_upload_speed_control", 28, {{"nMode", kIn, L}}},
           {"p2s_p2p_set_upload_speed_max", 29, {{"max_speed", kIn, L}}},
           {"p2s_enable_p4s", 30, {{"bEnable", kIn, L}}},
           {"p2s_setlanguage", 31, {{"bLangEn", kIn, L}, {"bRet", kOut, L}}},
           {"p2s_p2p_gethostbyname_event", 32, {{"szHost", kIn, S}, {"ip", kOut, L}}},
           {"CheckFinish",
            33,
            {{"nId", kIn, L},
             {"file_off", kIn, LL},
             {"bytes", kIn, L},
             {"filename", kOut, S},
             {"bSeek", kIn, L},
             {"ret", kOut, L}}},
           {"p2s_p2p_set_max_downspeed", 34, {{"nBps", kIn, L}}},
       }});
  all.push_back({"IATL_BT",
                 "ATL_BT",
                 kClsidBT,
                 kIidBT,
                 {
                     {"_bt_BITS_SetPreferrence", 1, {{"options", kIn, S}, {"ret", kOut, L}}},
                     {"_bt_BITS_GetPreferrence", 2, {{"options", kOut, S}, {"ret", kOut, L}}},
                     {"_bt_BITS_ParseTorrentInfo",
                      3,
                      {{"lpszTorrentFile", kIn, S}, {"info", kOut, S}, {"ret", kOut, L}}},
                     {"_bt_BITS_StartDownload",
                      4,
                      {{"bitsParams", kInOut, S}, {"files", kOut, S}, {"handle", kOut, H}}},
                     {"_bt_BITS_SetJobProfile",
                      5,
                      {{"bitsHandle", kIn, H},
                       {"dwMaxConnection", kIn, L},
                       {"dwMaxDownload", kIn, L},
                       {"dwMaxUpload", kIn, L},
                       {"ret", kOut, L}}},
                     {"_bt_BITS_GetFileStatus",
                      6,
                      {{"bitsHandle", kIn, H}, {"files", kOut, S}, {"dwCount", kInOut, L}}},
                     {"_bt_BITS_SetFileSelection",
                      7,
                      {{"bitsHandle", kIn, H}, {"files", kIn, S}, {"ret", kOut, L}}},
                 }});
  all.push_back({"IATL_EM", "ATL_EM", kClsidEM, kIidEM, {}});
  all.push_back({"ICATL_TASKREASON",
                 "CATL_DOWNCOREMGR",
                 kClsidDownCoreMgr,
                 kIidTaskReason,
                 {
                     {"GetTaskReason", 1, {{"taskId", kIn, L}, {"reason", kOut, S}}},
                 }});
  return all;
}

}  // namespace

const std::vector<InterfaceInfo>& Interfaces() {
  static const std::vector<InterfaceInfo> all = Build();
  return all;
}

const InterfaceInfo* FindInterface(std::string_view name) {
  for (const auto& itf : Interfaces()) {
    if (name == itf.name || name == itf.className) return &itf;
  }
  return nullptr;
}

const MethodInfo* FindMethod(const InterfaceInfo& itf, std::string_view name) {
  for (const auto& m : itf.methods) {
    if (name == m.name) return &m;
  }
  return nullptr;
}

const MethodInfo* FindMethod(const InterfaceInfo& itf, std::int32_t dispId) {
  for (const auto& m : itf.methods) {
    if (m.dispId == dispId) return &m;
  }
  return nullptr;
}

std::vector<platform::RpcParamSpec> Signature(const MethodInfo& method) {
  std::vector<platform::RpcParamSpec> signature;
  signature.reserve(method.params.size());
  for (const auto& p : method.params) signature.push_back({p.direction, p.type});
  return signature;
}

}  // namespace zfps
