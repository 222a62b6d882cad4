// The order of CTaskBase's virtual operations is part of the library's interface: hosts call
// them through the virtual table across the library boundary.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "fetchhub/include/fetchhub/fetchhub.h"

namespace {

// The virtual-table slot a pointer to a virtual member refers to (Itanium C++ ABI: the pointer
// holds 1 + the slot's byte offset).
template <class F>
std::ptrdiff_t SlotOf(F member) {
  static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t raw[2];
  std::memcpy(raw, &member, sizeof raw);
  return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(TaskLayoutTest, VirtualOperationsKeepTheirOrder) {
  // The destructor takes the first two slots (complete and deleting destructor), so operation
  // n of the interface sits in slot n + 1.
  struct Entry {
    const char* name;
    std::ptrdiff_t slot;
    int operation;
  };
#define ENTRY(member, n)                   \
  Entry {                                  \
#member, SlotOf(&CTaskBase::member), n \
  }
  const Entry entries[] = {
      ENTRY(Start, 1),
      ENTRY(ReservedOperation2, 2),
      ENTRY(Pause, 3),
      ENTRY(Stop, 4),
      ENTRY(Delete, 5),
      ENTRY(OnComplete, 6),
      ENTRY(OnError, 7),
      ENTRY(Update, 8),
      ENTRY(RefreshSources, 9),
      ENTRY(RefreshFileList, 10),
      ENTRY(ReservedOperation11, 11),
      ENTRY(ReservedOperation12, 12),
      ENTRY(IsError, 13),
      ENTRY(IsCompleted, 14),
      ENTRY(IsRunning, 15),
      ENTRY(GetStateName, 16),
      ENTRY(GetFileList, 17),
      ENTRY(SetId, 18),
      ENTRY(GetFileName, 19),
      ENTRY(GetPath, 20),
      ENTRY(GetReferer, 21),
      ENTRY(GetRename, 22),
      ENTRY(GetHandleId, 23),
      ENTRY(GetPercent, 24),
      ENTRY(GetSourceSummary, 25),
      ENTRY(GetHash, 26),
      ENTRY(GetLink, 27),
      ENTRY(GetFileSize, 28),
      ENTRY(GetDownloaded, 29),
      ENTRY(GetDownloadSpeed, 30),
      ENTRY(GetUploadSpeed, 31),
      ENTRY(GetState, 32),
      ENTRY(GetId, 33),
      ENTRY(GetBlockSize, 34),
      ENTRY(GetAuxF, 35),
      ENTRY(GetAuxA, 36),
      ENTRY(GetAuxB, 37),
      ENTRY(GetKind, 38),
      ENTRY(GetStatistic39, 39),
      ENTRY(GetStatistic47, 47),
      ENTRY(GetStatistic51, 51),
      ENTRY(RefreshEngineStatus, 52),
      ENTRY(RefreshEngineMaps, 53),
      ENTRY(GetAuxE, 54),
      ENTRY(GetWantedDownRate, 55),
      ENTRY(GetWantedUpRate, 56),
      ENTRY(SetSpeedLimits, 57),
      ENTRY(CheckFinish, 58),
      ENTRY(GetBlockInfo, 59),
      ENTRY(SelectPreviewFile, 60),
      ENTRY(ReservedOperation61, 61),
  };
#undef ENTRY
  for (const Entry& e : entries) EXPECT_EQ(e.slot, e.operation + 1) << e.name;
}

}  // namespace
