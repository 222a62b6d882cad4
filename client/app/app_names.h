// Names the client's front ends share.
#pragma once

namespace tunehaul {

// The single-instance lock: the windowed client and tunehaul-cli take it, so only one of them
// works on the client's data files at a time.
inline constexpr char kInstanceLockName[] = "Tunehaul_xeon";

// Time allowed for a login check to come back.
inline constexpr int kLoginWaitSeconds = 20;

}  // namespace tunehaul
