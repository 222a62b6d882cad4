// CCATL_DOWNCOREMGR: the task-manager interface ICATL_DOWNCOREMGR over the process-wide download
// core, and its second interface ICATL_TASKREASON (why a task failed). The object keeps no state;
// every method works on the one CDownloadMng of the process and on the tasks it returns, holding
// the core's task lock while it touches them (the core's worker refreshes the same tasks on its
// own thread). Every method returns S_OK; "not found" leaves the out-parameters unwritten.
// A service running as root serves each other user as that user: a task is made only into a
// folder the user may write (else the call fails with E_ACCESSDENIED and the reason goes to the
// service's log), its files are the user's, and the user sees only the user's own tasks.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rpc_server.h"
#include "platform/text.h"
#include "service/engine_objects.h"

class CTaskBase;

namespace zfps {

class CCATL_DOWNCOREMGR final : public platform::RpcServerObject {
 public:
  explicit CCATL_DOWNCOREMGR(const platform::PeerCredentials& client);
  platform::HRESULT Invoke(const platform::Guid& iid, std::int32_t dispId,
                           platform::RpcArgs& args) override;

 private:
  const ClientUser client_;
};

// The full target path of a task: its save folder, a separator unless the folder already ends
// with one, then its file name.
platform::WString FullTargetPath(CTaskBase& task);

// Downloaded ranges of a task as GetCompleteInfo reports them: inclusive byte offsets.
struct CompleteRanges {
  std::int64_t fileSize = 0;
  std::vector<std::int64_t> starts;
  std::vector<std::int64_t> ends;
};
// Walks a block map: a block counts as downloaded when its value is negative (zero and positive
// values are not). A range still open at the end of the map ends at the file's last byte.
CompleteRanges RangesFromBlocks(const std::vector<int>& blocks, std::int64_t blockSize,
                                std::int64_t fileSize);
// A list of 64-bit offsets as little-endian bytes in Base64 lines.
std::string EncodeOffsets(const std::vector<std::int64_t>& values);

}  // namespace zfps
