/*
 * Serves a test class through one Invoke that checks each call's argument signature with
 * CheckSignature, returns any error from it unchanged, and then runs the method chosen by dispatch
 * id. Process-wide state is shared by all objects: a mutex-guarded set of the threads that ran
 * calls, which kServerInfo reports, and two atomic counters for kSlow, which SlowCalls reads.
 * AddTestClass registers a factory that makes a new TestObject for each creation request on
 * kTestIid.
 */
#include "tests/platform/rpc_test_class.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace rpctest {
namespace {

using platform::HRESULT;
using platform::RpcArgs;
using platform::RpcDirection;
using platform::RpcParamSpec;
using platform::RpcType;
using platform::RpcValue;

// Also held while kServerInfo reads the set's size, because other calls may be inserting at the
// same time.
std::mutex threadsMutex;
std::set<std::thread::id> callThreads;  // guarded by threadsMutex
// These are globals, not members, so SlowCalls counts kSlow calls on every object in the process.
std::atomic<int> slowStarted{0};
std::atomic<int> slowFinished{0};

// Keeps the order of the pairs, so argument index i is checked against the i-th pair.
std::vector<RpcParamSpec> Signature(std::initializer_list<std::pair<RpcDirection, RpcType>> list) {
  std::vector<RpcParamSpec> specs;
  for (const auto& [direction, type] : list) specs.push_back({direction, type});
  return specs;
}

std::vector<RpcParamSpec> AllTypesAs(RpcDirection direction) {
  std::vector<RpcParamSpec> specs;
  for (RpcType t : AllTypes()) specs.push_back({direction, t});
  return specs;
}

// The long, long-long and handle cases do their arithmetic in unsigned types, so overflow wraps
// instead of being undefined. For example, INT32_MAX + 1 gives INT32_MIN, and INT64_MIN - 1 gives
// INT64_MAX.
RpcValue Transform(const RpcValue& v) {
  switch (v.type) {
    case RpcType::kLong:
      return RpcValue::Long(static_cast<std::int32_t>(static_cast<std::uint32_t>(v.AsLong()) + 1u));
    case RpcType::kUlong:
      return RpcValue::Ulong(v.AsUlong() * 2u);
    case RpcType::kLongLong:
      return RpcValue::LongLong(
          static_cast<std::int64_t>(static_cast<std::uint64_t>(v.AsLongLong()) - 1u));
    case RpcType::kFloat:
      return RpcValue::Float(v.AsFloat() * 2);
    case RpcType::kVariantBool:
      // A zero (false) input yields true, and any nonzero input yields false.
      return RpcValue::Bool(v.AsVariantBool() == 0);
    case RpcType::kBstr:
      return v.text ? RpcValue::Bstr(*v.text + u"!") : RpcValue::NullBstr();
    case RpcType::kOleHandle:
      return RpcValue::OleHandle(
          static_cast<std::int32_t>(static_cast<std::uint32_t>(v.AsOleHandle()) + 1u));
  }
  // Reached only for a type the switch does not list, which is returned unchanged.
  return v;
}

class TestObject : public platform::RpcServerObject {
 public:
  explicit TestObject(platform::RpcServer& server) : server_(server) {}

  HRESULT Invoke(const platform::Guid&, std::int32_t dispId, RpcArgs& args) override {
    if (dispId != kWait) {  // kWait runs off the apartment by design
      std::lock_guard<std::mutex> lock(threadsMutex);
      callThreads.insert(std::this_thread::get_id());
    }
    switch (dispId) {
      case kEcho: {
        auto sig = AllTypesAs(RpcDirection::kIn);
        auto outs = AllTypesAs(RpcDirection::kOut);
        sig.insert(sig.end(), outs.begin(), outs.end());
        if (HRESULT hr = platform::CheckSignature(args, sig); hr != platform::S_OK) return hr;
        // The seven inputs are at indexes 0 to 6 and the outputs at 7 to 13, both in AllTypes
        // order, so output i echoes input i.
        for (size_t i = 0; i < 7; ++i) args[7 + i].Set(args[i].value);
        return platform::S_OK;
      }
      case kInOut: {
        if (HRESULT hr = platform::CheckSignature(args, AllTypesAs(RpcDirection::kInOut));
            hr != platform::S_OK) {
          return hr;
        }
        for (auto& a : args) a.Set(Transform(a.value));
        return platform::S_OK;
      }
      case kLeaveUnwritten: {
        auto sig = Signature({{RpcDirection::kIn, RpcType::kLong},
                              {RpcDirection::kOut, RpcType::kLong},
                              {RpcDirection::kOut, RpcType::kBstr},
                              {RpcDirection::kOut, RpcType::kLongLong}});
        if (HRESULT hr = platform::CheckSignature(args, sig); hr != platform::S_OK) return hr;
        // For example, a mask of 5 writes args[1] and args[3] and leaves the BSTR out-parameter
        // unwritten.
        const std::int32_t mask = args[0].value.AsLong();
        if (mask & 1) args[1].Set(RpcValue::Long(111));
        if (mask & 2) args[2].Set(RpcValue::Bstr(u"written"));
        if (mask & 4) args[3].Set(RpcValue::LongLong(444));
        return platform::S_OK;
      }
      case kWait:
      case kSlow: {
        auto sig =
            Signature({{RpcDirection::kIn, RpcType::kLong}, {RpcDirection::kOut, RpcType::kLong}});
        if (HRESULT hr = platform::CheckSignature(args, sig); hr != platform::S_OK) return hr;
        // started is counted before the sleep and finished after it, so while started is greater
        // than finished, a call is in progress.
        if (dispId == kSlow) ++slowStarted;
        // The method's work: it takes as long as it was asked to.
        std::this_thread::sleep_for(std::chrono::milliseconds(args[0].value.AsLong()));
        ++waited_;  // the object is still there when its call returns
        if (dispId == kSlow) ++slowFinished;
        args[1].Set(args[0].value);
        return platform::S_OK;
      }
      case kServerInfo: {
        auto sig = Signature({{RpcDirection::kOut, RpcType::kLong},
                              {RpcDirection::kOut, RpcType::kLong},
                              {RpcDirection::kOut, RpcType::kLong}});
        if (HRESULT hr = platform::CheckSignature(args, sig); hr != platform::S_OK) return hr;
        args[0].Set(RpcValue::Long(static_cast<std::int32_t>(::getpid())));
        {
          std::lock_guard<std::mutex> lock(threadsMutex);
          args[1].Set(RpcValue::Long(static_cast<std::int32_t>(callThreads.size())));
        }
        // Reports the server's count, not one kept by this object.
        args[2].Set(RpcValue::Long(server_.LockCount()));
        return platform::S_OK;
      }
      default:
        return platform::DISP_E_MEMBERNOTFOUND;
    }
  }
  bool RunsOffApartment(const platform::Guid&, std::int32_t dispId) const override {
    // This must agree with the kWait exclusion at the top of Invoke, so that off-apartment threads
    // never enter callThreads.
    return dispId == kWait;
  }

 private:
  platform::RpcServer& server_;
  std::int32_t waited_ = 0;
};

}  // namespace

// The function-local static is built once, and its initialisation is thread-safe.
const std::vector<RpcType>& AllTypes() {
  static const std::vector<RpcType> types = {
      RpcType::kLong,        RpcType::kUlong, RpcType::kLongLong, RpcType::kFloat,
      RpcType::kVariantBool, RpcType::kBstr,  RpcType::kOleHandle};
  return types;
}

void AddTestClass(platform::RpcServer& server) {
  // The factory captures server by reference, so the server must outlive every object it creates.
  server.AddClass(kTestClsid, [&server](const platform::Guid& iid, const platform::PeerCredentials&,
                                        std::unique_ptr<platform::RpcServerObject>& object) {
    // Any other interface gets E_NOINTERFACE and leaves object untouched.
    if (iid != kTestIid) return platform::E_NOINTERFACE;
    object = std::make_unique<TestObject>(server);
    return platform::S_OK;
  });
}

SlowCallCount SlowCalls() {
  // These are two separate loads, so a call can finish between them; the pair is not read at one
  // instant.
  return {slowStarted.load(), slowFinished.load()};
}

}  // namespace rpctest
