// Turns a Reply into an HTTP response, applying a fault rule's body modes: chunked transfer
// encoding, slow pieces, and a connection dropped after some body bytes. Song files are produced
// piece by piece through a content provider, never held whole in memory, and byte ranges are
// answered for them (206, or 416 when no range can be satisfied).
#pragma once

#include <atomic>
#include <cstdint>

#include <httplib.h>

#include "tools/songlib-server/faults.h"
#include "tools/songlib-server/song_library.h"

namespace songlib {

// Sleeps `ms` in short steps, returning early once `stopping` is set.
void PauseFor(int ms, const std::atomic<bool>& stopping);

// `request` is the request being answered; its parsed ranges are checked and adjusted here (a
// range reaching past the end is cut to the file, and replies that are not song files ignore
// ranges), because the library applies them to the reply as they stand.
void SendReply(httplib::Request& request, httplib::Response& response, Reply reply,
               const FaultRule* fault, std::uint64_t seed, const std::atomic<bool>& stopping);

}  // namespace songlib
