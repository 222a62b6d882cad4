// A test class served over the local RPC: echo and in/out methods of every parameter type, a
// method that leaves out-parameters unwritten, a slow method, and one that reports on the
// server. Used in process by the server tests and by the test server program.
#pragma once

#include "platform/rpc_server.h"
#include "platform/rpc_types.h"

namespace rpctest {

inline constexpr platform::Guid kTestClsid{
    0x5B1F2A3C, 0x77D4, 0x4E0B, {0x9A, 0x61, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71}};
inline constexpr platform::Guid kTestIid{
    0x0C2E4A6B, 0x1D3F, 0x4A5C, {0x8E, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};
inline constexpr platform::Guid kTestAppId{
    0x6D7E8F90, 0xA1B2, 0x4C3D, {0xBE, 0x4F, 0x50, 0x61, 0x72, 0x83, 0x94, 0xA5}};
inline constexpr char kTestServerName[] = "TunehaulRpcTest";

enum DispId : std::int32_t {
  // in LONG, ULONG, LONGLONG, FLOAT, VARIANT_BOOL, BSTR, OLE_HANDLE; out the same seven.
  kEcho = 1,
  // in/out the seven types: +1, *2, -1, *2, negated, "!" appended (null stays null), +1.
  kInOut = 2,
  // in LONG mask; out LONG (bit 1), out BSTR (bit 2), out LONGLONG (bit 4): writes only those.
  kLeaveUnwritten = 3,
  // in LONG milliseconds; out LONG the same after sleeping that long on the apartment thread.
  kSlow = 4,
  // out LONG process id, out LONG distinct threads that ran calls, out LONG lock count.
  kServerInfo = 5,
  // in LONG milliseconds; out LONG the same after waiting that long off the apartment, as a
  // method that waits on the network does.
  kWait = 6,
};

// The seven types, in the order kEcho and kInOut take them.
const std::vector<platform::RpcType>& AllTypes();

void AddTestClass(platform::RpcServer& server);

// kSlow calls of this process that began and that returned, so that a test can send a call
// while one runs without guessing how long it takes to arrive.
struct SlowCallCount {
  int started = 0;
  int finished = 0;
};
SlowCallCount SlowCalls();

}  // namespace rpctest
