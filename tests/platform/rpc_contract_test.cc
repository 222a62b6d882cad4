// Typed interface descriptions: a call made with RpcCallMethod reaches a handler served with
// RpcServe over the real socket, with every wire type, in both directions, and what the handler
// leaves unwritten comes back as such; calls of another shape are refused by the server.
#include "platform/rpc_contract.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/rpc_client.h"
#include "platform/rpc_server.h"
#include "tests/support/sandbox.h"

namespace platform {
namespace {

// Ids used only within this test; the class is never registered, and RpcObject::Create reaches the
// server by its socket path.
constexpr Guid kShopClsid{0x51A7E001, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr Guid kShopIid{0x51A7E001, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};

// The interface description that RpcCallMethod, RpcServe and DescribeRpcInterface all consume: its
// names and ids, and one RpcMethod per call with its dispatch id, name and typed parameters;
// Methods lists them in order.
struct Shop {
  static constexpr const char* kName = "ISHOP";
  static constexpr const char* kClassName = "SHOP";
  static constexpr Guid kClsid = kShopClsid;
  static constexpr Guid kIid = kShopIid;

  // Every wire type in, each echoed changed.
  using Echo = RpcMethod<
      Shop, 1, "Echo", rpc::In<"l", RpcType::kLong>, rpc::In<"u", RpcType::kUlong>,
      rpc::In<"ll", RpcType::kLongLong>, rpc::In<"f", RpcType::kFloat>,
      rpc::In<"b", RpcType::kVariantBool>, rpc::In<"h", RpcType::kOleHandle>,
      rpc::In<"s", RpcType::kBstr>, rpc::Out<"l2", RpcType::kLong>,
      rpc::Out<"u2", RpcType::kUlong>, rpc::Out<"ll2", RpcType::kLongLong>,
      rpc::Out<"f2", RpcType::kFloat>, rpc::Out<"b2", RpcType::kVariantBool>,
      rpc::Out<"h2", RpcType::kOleHandle>, rpc::Out<"s2", RpcType::kBstr>>;
  // Writes `found` only when the key is known; the count is doubled in place.
  using Lookup = RpcMethod<Shop, 2, "Lookup", rpc::InNullableText<"key">,
                           rpc::InOut<"count", RpcType::kLong>, rpc::Out<"found", RpcType::kBstr>>;
  // Fails with the HRESULT it is given.
  using Fail = RpcMethod<Shop, 3, "Fail", rpc::In<"hr", RpcType::kLong>>;

  using Methods = RpcMethodList<Echo, Lookup, Fail>;
};

// Checked at compile time: Shop's methods carry dispatch ids 1, 2 and 3 in the order Methods lists
// them.
static_assert(RpcNumberedInOrder<Shop>());

// One overload per method, picked by the method's tag type, with C++ parameter types matching the
// wire types: int16 for kVariantBool, int32 for kOleHandle, WString for kBstr, and RpcOut<T> for
// outs and in-outs. The void overloads lead to S_OK in the tests below.
struct ShopCalls {
  void operator()(Shop::Echo, std::int32_t l, std::uint32_t u, std::int64_t ll, float f,
                  std::int16_t b, std::int32_t h, const WString& s, RpcOut<std::int32_t> l2,
                  RpcOut<std::uint32_t> u2, RpcOut<std::int64_t> ll2, RpcOut<float> f2,
                  RpcOut<std::int16_t> b2, RpcOut<std::int32_t> h2, RpcOut<WString> s2) {
    l2.Set(l + 1);
    // Unsigned multiplication wraps: for 0x80000001 the result is 2.
    u2.Set(u * 2);
    ll2.Set(-ll);
    f2.Set(f / 2);
    b2.Set(b == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE);
    h2.Set(h);
    s2.Set(s + u"!");
  }
  void operator()(Shop::Lookup, const std::optional<WString>& key, RpcOut<std::int32_t> count,
                  RpcOut<WString> found) {
    // An InOut is read through Get and then overwritten; for 21 the caller gets back 42.
    count.Set(count.Get() * 2);
    if (!key) return found.Set(u"null key");
    // Any other key leaves `found` unwritten, and the caller then receives nullopt for it.
    if (*key == u"song") found.Set(u"aisle 7");
  }
  HRESULT operator()(Shop::Fail, std::int32_t hr) { return static_cast<HRESULT>(hr); }
};

class ShopObject final : public RpcServerObject {
 public:
  // Other interfaces are refused; RpcServe matches dispId and the argument shapes against Shop's
  // description before calling ShopCalls.
  HRESULT Invoke(const Guid& iid, std::int32_t dispId, RpcArgs& args) override {
    if (iid != kShopIid) return E_NOINTERFACE;
    return RpcServe<Shop>(dispId, args, ShopCalls{});
  }
};

class RpcContractTest : public ::testing::Test {
 protected:
  // Starts a server for the per-user folder "Contract" whose factory creates a ShopObject for each
  // creation request for kShopIid. The object is created only after the apartment thread has
  // started.
  void SetUp() override {
    auto folder = RpcServerFolder("Contract", RpcScope::kUser);
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    RpcServerOptions options;
    options.folder = *folder;
    server_ = std::make_unique<RpcServer>(options);
    server_->AddClass(kShopClsid, [](const Guid& iid, const PeerCredentials&,
                                     std::unique_ptr<RpcServerObject>& object) {
      if (iid != kShopIid) return E_NOINTERFACE;
      object = std::make_unique<ShopObject>();
      return S_OK;
    });
    ASSERT_TRUE(server_->Start().ok());
    apartment_ = std::thread([this] { server_->RunApartment(); });
    auto object = RpcObject::Create(server_->SocketPath(), kShopClsid, kShopIid);
    ASSERT_TRUE(object.ok()) << object.error().message;
    object_.emplace(std::move(*object));
  }
  // The object is released while the apartment still runs; PostQuit makes RunApartment return so
  // that the join can finish, and Stop comes last.
  void TearDown() override {
    object_.reset();
    server_->PostQuit();
    if (apartment_.joinable()) apartment_.join();
    server_->Stop();
  }

  testsupport::Sandbox box_;
  std::unique_ptr<RpcServer> server_;
  std::thread apartment_;
  std::optional<RpcObject> object_;
};

TEST_F(RpcContractTest, EveryWireTypeCrossesBothWays) {
  // In-values are passed as C++ values in declaration order; the outs come back as a tuple in the
  // order of the Out parameters.
  auto [hr, outs] = RpcCallMethod<Shop::Echo>(*object_, std::int32_t{-7}, std::uint32_t{0x80000001u},
                                              std::int64_t{1} << 40, 3.5f, VARIANT_TRUE,
                                              std::int32_t{42}, u"caf\u00e9");
  ASSERT_EQ(hr, S_OK);
  auto [l2, u2, ll2, f2, b2, h2, s2] = outs;
  EXPECT_EQ(l2, -6);
  EXPECT_EQ(u2, 2u);  // 0x80000001 * 2 wraps in 32 bits
  EXPECT_EQ(ll2, -(std::int64_t{1} << 40));
  // 3.5 / 2 is exactly 1.75 in float, so an exact comparison holds.
  EXPECT_EQ(f2, 1.75f);
  EXPECT_EQ(b2, VARIANT_FALSE);
  EXPECT_EQ(h2, 42);
  EXPECT_EQ(s2, WString(u"caf\u00e9!"));
}

TEST_F(RpcContractTest, UnwrittenOutsNullTextsAndInOutValues) {
  struct Case {
    std::optional<WString> key;
    std::optional<WString> found;
  };
  // An empty key differs from a null one: it is not "song", so `found` stays unwritten.
  const Case cases[] = {
      {WString(u"song"), WString(u"aisle 7")},
      {WString(u"nothing"), std::nullopt},  // left unwritten: the caller sees none
      {WString(), std::nullopt},            // empty is not null
      {std::nullopt, WString(u"null key")},
  };
  for (const auto& c : cases) {
    // The count is 21 in every case and must come back doubled, whatever happens to `found`.
    auto [hr, outs] = RpcCallMethod<Shop::Lookup>(*object_, c.key, std::int32_t{21});
    ASSERT_EQ(hr, S_OK);
    auto [count, found] = outs;
    EXPECT_EQ(count, 42);
    EXPECT_EQ(found, c.found) << (c.key ? WideToUtf8(*c.key) : "null");
  }
}

TEST_F(RpcContractTest, TheHandlersResultAndCallsOfAnotherShapeReachTheCaller) {
  EXPECT_EQ(RpcCallMethod<Shop::Fail>(*object_, static_cast<std::int32_t>(E_ACCESSDENIED)).hr,
            E_ACCESSDENIED);
  // Raw calls of another shape: the server checks them against the description.
  RpcArgs tooFew{RpcArg::In(RpcValue::Long(1))};
  // One argument where Lookup takes three: the server counts them before any type check.
  EXPECT_EQ(object_->Call(Shop::Lookup::kDispId, tooFew), DISP_E_BADPARAMCOUNT);
  // Three arguments with a long where Lookup expects nullable text: the count is right but the
  // type does not match.
  RpcArgs wrongType{RpcArg::In(RpcValue::Long(1)), RpcArg::InOut(RpcValue::Long(1)),
                    RpcArg::Out(RpcValue::NullBstr())};
  EXPECT_EQ(object_->Call(Shop::Lookup::kDispId, wrongType), DISP_E_TYPEMISMATCH);
  RpcArgs none;
  // Dispatch id 4 lies past the last method and 0 before the first; both are unknown.
  EXPECT_EQ(object_->Call(4, none), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(object_->Call(0, none), DISP_E_MEMBERNOTFOUND);
}

TEST(RpcContractTable, DescribesEveryMethodInOrder) {
  // The runtime table lists the methods in list order and each method's parameters in declared
  // order, with name, direction and type.
  const RpcInterfaceInfo info = DescribeRpcInterface<Shop>();
  EXPECT_STREQ(info.name, "ISHOP");
  EXPECT_EQ(info.iid, kShopIid);
  ASSERT_EQ(info.methods.size(), 3u);
  EXPECT_STREQ(info.methods[1].name, "Lookup");
  EXPECT_EQ(info.methods[1].dispId, 2);
  ASSERT_EQ(info.methods[1].params.size(), 3u);
  EXPECT_STREQ(info.methods[1].params[1].name, "count");
  EXPECT_EQ(info.methods[1].params[1].direction, RpcDirection::kInOut);
  EXPECT_EQ(info.methods[1].params[2].type, RpcType::kBstr);
}

}  // namespace
}  // namespace platform
