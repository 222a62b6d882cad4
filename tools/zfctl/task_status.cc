/*
 * Formats the status command's output: a reported state as a name, a wide text as a quoted and
 * escaped UTF-8 string, and one line per task built from two service calls. PrintTaskStatus
 * creates the download manager and task-reason objects once, then for each id calls GetTaskInfo
 * and GetTaskReason and prints their out-values, printing zero or an empty text for any that were
 * left unwritten.
 */
#include "tools/zfctl/task_status.h"

#include <cinttypes>
#include <cstdio>

#include "platform/rpc_contract.h"
#include "service/interfaces.h"

namespace zfctl {

namespace {

using zfps::DownCoreMgr;
using zfps::ReportedState;

const char* StateName(std::int32_t state) {
  // A value outside the enum falls through the switch to the text after it.
  switch (static_cast<ReportedState>(state)) {
    case ReportedState::kStopped:
      return "stopped";
    case ReportedState::kStopping:
      return "stopping";
    case ReportedState::kWaiting:
      return "waiting";
    case ReportedState::kScheduled:
      return "scheduled";
    case ReportedState::kLoading:
      return "loading";
    case ReportedState::kDownloadTorrent:
      return "downloading the torrent";
    case ReportedState::kParseTorrent:
      return "reading the torrent";
    case ReportedState::kConnecting:
      return "connecting";
    case ReportedState::kDownloading:
      return "downloading";
    case ReportedState::kUploading:
      return "uploading";
    case ReportedState::kError:
      return "error";
    case ReportedState::kComplete:
      return "complete";
  }
  return "unknown state";
}

int CannotCreate(const platform::Error& error) {
  std::fprintf(stderr, "zfctl: cannot create CATL_DOWNCOREMGR: hr = 0x%08X (%s)\n",
               static_cast<unsigned>(error.code), error.message.c_str());
  return 1;
}

}  // namespace

std::string Quote(const platform::WString& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    switch (c) {
      case u'\\':
        out += "\\\\";
        continue;
      case u'"':
        out += "\\\"";
        continue;
      case u'\r':
        out += "\\r";
        continue;
      case u'\n':
        out += "\\n";
        continue;
      case u'\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    // A high surrogate counts as a pair only when a low surrogate follows it within the text.
    const bool pair = high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF && !pair)) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(c));
      out += esc;
    } else if (pair) {
      // Both units are converted together so the character comes out as one four-byte UTF-8
      // sequence, and the low unit is then skipped.
      out += platform::WideToUtf8(text.substr(i, 2));
      ++i;
    } else {
      out += platform::WideToUtf8(platform::WString(1, c));
    }
  }
  return out + "\"";
}

int PrintTaskStatus(const platform::RpcActivationOptions& options,
                    const std::vector<std::int32_t>& taskIds) {
  auto core = platform::CreateRpcObject<DownCoreMgr>(options);
  // The reason object is created only after the manager object was; either failure returns 1
  // before any task is printed.
  if (!core) return CannotCreate(core.error());
  auto reasons = platform::CreateRpcObject<zfps::TaskReason>(options);
  if (!reasons) return CannotCreate(reasons.error());
  int exitCode = 0;
  for (const std::int32_t id : taskIds) {
    const auto info = platform::RpcCallMethod<DownCoreMgr::GetTaskInfo>(*core, id);
    const auto why = platform::RpcCallMethod<zfps::TaskReason::GetTaskReason>(*reasons, id);
    // A failed call on either object ends the whole command with exit code 1, so the remaining ids
    // are not printed; the manager's code is reported when both failed.
    if (platform::Failed(info.hr) || platform::Failed(why.hr)) {
      std::fprintf(stderr, "zfctl: status of task %d failed: hr = 0x%08X\n", id,
                   static_cast<unsigned>(platform::Failed(info.hr) ? info.hr : why.hr));
      return 1;
    }
    const auto& [size, state, percent, path, speed] = info.outs;
    const auto& [reason] = why.outs;
    // A call that succeeded but left the state unwritten is taken as a task the service does not
    // know; the loop goes on to the next id and the exit code becomes 1.
    if (!state) {
      std::printf("task=%d unknown\n", id);
      exitCode = 1;
      continue;
    }
    // Any other out-value left unwritten prints as 0 or as an empty quoted text.
    std::printf("task=%d state=%d (%s) percent=%.1f size=%" PRId64 " speed=%d path=%s reason=%s\n",
                id, *state, StateName(*state), static_cast<double>(percent.value_or(0)),
                size.value_or(0), speed.value_or(0), Quote(path.value_or(u"")).c_str(),
                Quote(reason.value_or(u"")).c_str());
  }
  return exitCode;
}

}  // namespace zfctl
