// The download engines the manager runs on. Each engine's public header declares the calls the
// core makes on it (P2SDriver and P2SEngine, BTEngine, EMDriver, ShareDriver), and the core
// calls them there: the library's engines come from the engines themselves at the export
// boundary (exports.cc), and tests hand the manager fakes of the same interfaces.
#pragma once

#include <memory>

#include "btdrv/btdrv.h"
#include "ed2kdrv/ed2kdrv.h"
#include "p2pdrv/p2pdrv.h"
#include "p2sdrv/p2sdrv.h"

namespace fetchhub {

// Every engine the manager uses. An engine left null is one this build does not have: the
// manager then runs without it and refuses the calls into it with a reason, rather than
// pretend to work.
struct EngineSet {
  std::unique_ptr<P2SDriver> p2s;
  std::unique_ptr<BTEngine> bt;
  std::unique_ptr<EMDriver> em;
  std::unique_ptr<ShareDriver> share;
};

}  // namespace fetchhub
