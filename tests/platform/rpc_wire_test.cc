/*
 * Tests the RPC wire format from both ends. EncodeFrame turns each RpcMessage alternative into a
 * length-prefixed frame, DecodePayload reads a payload back, and FrameReader splits a byte stream
 * into payloads. Round trips check that every field survives, and a byte-level test pins the
 * layout of a call. A table of hand-made payloads must each fail with RPC_E_INVALID_DATA, and size
 * limits are checked on both the reading and the writing side.
 */
#include "platform/rpc_wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform {
namespace {

constexpr Guid kClsid{0x216310D9, 0x4849, 0x4FD7, {0x83, 0x81, 0x5E, 0xC2, 0x35, 0xE6, 0x20, 0x6D}};
constexpr Guid kIid{0x7B24B46C, 0xB075, 0x432B, {0x8F, 0x20, 0xCD, 0x7F, 0x5C, 0x5D, 0x7F, 0x00}};

// Encodes a whole frame and strips its kRpcFrameHeaderBytes length header, giving the bytes
// DecodePayload expects; EXPECT_TRUE is used because gtest's ASSERT macros only work in functions
// returning void.
std::string Payload(const RpcMessage& m) {
  auto frame = EncodeFrame(m);
  EXPECT_TRUE(frame.ok());
  return frame->substr(kRpcFrameHeaderBytes);
}

TEST(RpcGuid, ParsesAndFormatsTheRegistryForm) {
  auto g = Guid::Parse(std::string_view("{216310d9-4849-4fd7-8381-5ec235e6206d}"));
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, kClsid);
  EXPECT_EQ(g->ToString(), "{216310D9-4849-4FD7-8381-5EC235E6206D}");
  // The braces are optional on input, while ToString writes the braced, uppercase form.
  EXPECT_EQ(Guid::Parse(std::string_view("216310D9-4849-4FD7-8381-5EC235E6206D")), kClsid);
  // Each bad form differs from a good one by a single flaw: it is empty, lacks the closing brace,
  // has a wrong separator, has a non-hex digit or one digit too many, or has non-ASCII bytes in
  // place of the last digits.
  for (std::string_view bad :
       {"", "{216310D9-4849-4FD7-8381-5EC235E6206D", "{216310D9+4849-4FD7-8381-5EC235E6206D}",
        "{216310D9-4849-4FD7-8381-5EC235E6206G}", "{216310D9-4849-4FD7-8381-5EC235E6206DD}",
        "{216310D9-4849-4FD7-8381-5EC235E620\xC3\xA9}"}) {
    EXPECT_FALSE(Guid::Parse(bad)) << bad;
  }
}

TEST(RpcWire, EveryMessageRoundTrips) {
  // Serial 7 ties this call to the RpcReturn below. The arguments cover the ends of each integer
  // range, a negative zero, a null versus an empty BSTR, and a character outside the Basic
  // Multilingual Plane. The Out arguments carry only a zeroed value of their type.
  RpcCall call{7, kIid, 12, {}};
  call.args.push_back(RpcArg::In(RpcValue::Long(std::numeric_limits<std::int32_t>::min())));
  call.args.push_back(RpcArg::In(RpcValue::Ulong(0xFFFFFFFFu)));
  call.args.push_back(RpcArg::In(RpcValue::LongLong(-1234567890123456789LL)));
  call.args.push_back(RpcArg::In(RpcValue::Float(-0.0f)));
  call.args.push_back(RpcArg::In(RpcValue::Bool(true)));
  call.args.push_back(RpcArg::In(RpcValue::OleHandle(-5)));
  call.args.push_back(RpcArg::In(RpcValue::NullBstr()));
  call.args.push_back(RpcArg::In(RpcValue::Bstr(u"")));
  call.args.push_back(RpcArg::InOut(RpcValue::Bstr(u"下载 \U0001F600")));
  call.args.push_back(RpcArg::Out(RpcValue::Zero(RpcType::kBstr)));
  call.args.push_back(RpcArg::Out(RpcValue::Zero(RpcType::kLongLong)));

  RpcReturn ret{7, DISP_E_TYPEMISMATCH, {}};
  ret.outs.push_back({RpcValue::Bstr(u"x"), true});
  // An unwritten output keeps its false flag; the malformed-payload test rejects an unwritten
  // output that is followed by value bytes.
  ret.outs.push_back({RpcValue::Zero(RpcType::kLong), false});
  ret.outs.push_back({RpcValue::NullBstr(), true});
  ret.outs.push_back({RpcValue::Float(std::numeric_limits<float>::quiet_NaN()), true});

  const std::vector<RpcMessage> messages = {
      RpcCreate{kRpcProtocolVersion, kClsid, kIid}, call, RpcRelease{},
      RpcCreated{CLASS_E_CLASSNOTAVAILABLE, 1},     ret,  RpcFault{E_ACCESSDENIED, u"拒绝"}};
  for (const RpcMessage& m : messages) {
    auto decoded = DecodePayload(Payload(m));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    // Comparing variant indexes first proves the decoder chose the same message kind; RpcRelease
    // and RpcCreated are checked by kind alone.
    ASSERT_EQ(decoded->index(), m.index());
    if (auto* c = std::get_if<RpcCall>(&*decoded)) {
      EXPECT_EQ(c->serial, 7u);
      EXPECT_EQ(c->iid, kIid);
      EXPECT_EQ(c->dispId, 12);
      ASSERT_EQ(c->args.size(), call.args.size());
      for (size_t i = 0; i < call.args.size(); ++i) {
        EXPECT_EQ(c->args[i].direction, call.args[i].direction) << i;
        EXPECT_EQ(c->args[i].value, call.args[i].value) << i;
      }
      // The null BSTR (argument 6) and the empty one (argument 7) must come back distinguishable,
      // not both as an empty string.
      EXPECT_TRUE(c->args[6].value.IsNullBstr());
      EXPECT_FALSE(c->args[7].value.IsNullBstr());
    } else if (auto* r = std::get_if<RpcReturn>(&*decoded)) {
      EXPECT_EQ(r->hr, DISP_E_TYPEMISMATCH);
      ASSERT_EQ(r->outs.size(), 4u);
      for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r->outs[i].written, ret.outs[i].written) << i;
        EXPECT_EQ(r->outs[i].value, ret.outs[i].value) << i;
      }
    } else if (auto* f = std::get_if<RpcFault>(&*decoded)) {
      EXPECT_EQ(f->hr, E_ACCESSDENIED);
      EXPECT_EQ(f->text, u"拒绝");
    } else if (auto* cr = std::get_if<RpcCreate>(&*decoded)) {
      EXPECT_EQ(cr->clsid, kClsid);
      EXPECT_EQ(cr->iid, kIid);
    }
  }
}

TEST(RpcWire, ValuesHaveTheDocumentedLayout) {
  RpcCall call{0x01020304,
               kIid,
               -1,
               {RpcArg::In(RpcValue::Bstr(u"A")), RpcArg::Out(RpcValue::Zero(RpcType::kBstr)),
                RpcArg::In(RpcValue::NullBstr())}};
  auto frame = EncodeFrame(call);
  ASSERT_TRUE(frame.ok());
  const std::string& f = *frame;
  // Each parameter is a direction byte and a type tag. An input BSTR adds a 4-byte little-endian
  // character count and that many UTF-16LE units. A null BSTR has the count 0xFFFFFFFF and no
  // characters.
  const std::string expectedTail =
      std::string("\x03\x00", 2) +                          // 3 parameters
      std::string("\x01\x08\x01\x00\x00\x00\x41\x00", 8) +  // in BSTR "A"
      std::string("\x02\x08", 2) +                          // out BSTR: type only
      std::string("\x01\x08\xFF\xFF\xFF\xFF", 6);           // null BSTR
  // The frame is a 4-byte length, 1 kind byte, a 4-byte serial, a 16-byte IID and a 4-byte dispId,
  // then the 18-byte tail: 47 bytes in all, with a length field of 43 that counts everything after
  // itself.
  ASSERT_EQ(f.size(), 4 + 1 + 4 + 16 + 4 + expectedTail.size());
  EXPECT_EQ(static_cast<unsigned char>(f[0]), f.size() - 4);  // little-endian length
  EXPECT_EQ(f[4], '\x02');
  EXPECT_EQ(f.substr(5, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(f.substr(9, 4), std::string("\x6C\xB4\x24\x7B", 4));  // GUID Data1 little-endian
  EXPECT_EQ(f.substr(25, 4), std::string("\xFF\xFF\xFF\xFF", 4));
  EXPECT_EQ(f.substr(29), expectedTail);
}

TEST(RpcWire, MalformedPayloadsAreRejected) {
  const std::string create = Payload(RpcCreate{1, kClsid, kIid});
  std::string callHead = Payload(RpcCall{1, kIid, 1, {}});
  // callHead now ends just before the parameter count, so withParams can append any count and raw
  // parameter bytes. The count's low byte goes first and its high byte is zero, so only counts
  // below 256 can be built this way.
  callHead.resize(callHead.size() - 2);  // without the parameter count
  auto withParams = [&](std::string params, std::uint16_t count) {
    return callHead + std::string(1, static_cast<char>(count)) + std::string(1, '\0') + params;
  };
  // retHead likewise ends before the count of outputs, so the output cases supply their own bytes.
  std::string retHead = Payload(RpcReturn{1, 0, {}});
  retHead.resize(retHead.size() - 2);
  const struct {
    const char* name;
    std::string payload;
  } cases[] = {
      {"empty", ""},
      {"unknown kind", "\x7F"},
      {"truncated create", create.substr(0, create.size() - 1)},
      {"create with trailing byte", create + "x"},
      {"release with trailing byte", "\x03x"},
      {"direction 0", withParams(std::string("\x00\x03\x01\x00\x00\x00", 6), 1)},
      {"direction 4", withParams(std::string("\x04\x03\x01\x00\x00\x00", 6), 1)},
      {"unknown type tag", withParams(std::string("\x01\x09\x01\x00\x00\x00", 6), 1)},
      {"truncated LONG", withParams(std::string("\x01\x03\x01\x00", 4), 1)},
      {"BSTR claiming 2^31 characters", withParams(std::string("\x01\x08\x00\x00\x00\x80"
                                                               "AB",
                                                               8),
                                                   1)},
      {"BSTR with an odd byte", withParams(std::string("\x01\x08\x01\x00\x00\x00A", 7), 1)},
      {"more parameters announced than sent", withParams(std::string("\x02\x03", 2), 2)},
      {"written flag 2", retHead + std::string("\x01\x00\x03\x02\x00\x00\x00\x00", 8)},
      {"unwritten value followed by bytes",
       retHead + std::string("\x01\x00\x03\x00\x00\x00\x00\x00", 8)},
      {"truncated fault", "\xFF\x05\x00"},
  };
  // Each case must fail with RPC_E_INVALID_DATA specifically; the code is only read when decoding
  // failed.
  for (const auto& c : cases) {
    auto decoded = DecodePayload(c.payload);
    EXPECT_FALSE(decoded.ok()) << c.name;
    if (!decoded.ok()) {
      EXPECT_EQ(decoded.error().code, RPC_E_INVALID_DATA) << c.name;
    }
  }
}

// Feeding one byte at a time puts every header and payload boundary in the middle of an Append.
// The inner loop drains each complete frame and stops when Next succeeds with an empty optional.
TEST(RpcFrameReader, ReassemblesFramesArrivingInPieces) {
  std::string stream = *EncodeFrame(RpcRelease{}) + *EncodeFrame(RpcCreate{1, kClsid, kIid}) +
                       *EncodeFrame(RpcFault{E_FAIL, u"bye"});
  FrameReader reader;
  std::vector<std::string> payloads;
  for (char c : stream) {
    reader.Append(std::string_view(&c, 1));
    while (true) {
      auto next = reader.Next();
      ASSERT_TRUE(next.ok());
      if (!*next) break;
      payloads.push_back(**next);
    }
  }
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<RpcRelease>(*DecodePayload(payloads[0])));
  EXPECT_TRUE(std::holds_alternative<RpcCreate>(*DecodePayload(payloads[1])));
  EXPECT_TRUE(std::holds_alternative<RpcFault>(*DecodePayload(payloads[2])));
  EXPECT_FALSE(reader.MidFrame());
}

TEST(RpcFrameReader, RefusesAnOversizedFrameFromItsHeaderAlone) {
  FrameReader reader;
  reader.Append(std::string("\x00\x00\x00\x80", 4));  // claims 2 GiB
  // The 4-byte header alone is enough for Next to reject the claimed length, without waiting for
  // the payload.
  auto next = reader.Next();
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().code, RPC_E_INVALID_DATA);
  EXPECT_EQ(reader.Buffered(), 4u);  // nothing was allocated for the claim

  // The constructor's argument is the largest payload length a header may claim, 8 bytes here; a
  // claim of 9 fails.
  FrameReader small(8);
  small.Append(std::string("\x08\x00\x00\x00", 4));
  ASSERT_TRUE(small.Next().ok());  // exactly the limit is fine
  FrameReader smaller(8);
  smaller.Append(std::string("\x09\x00\x00\x00", 4));
  EXPECT_FALSE(smaller.Next().ok());
}

TEST(RpcWire, RefusesToEncodeAnOversizedMessage) {
  // kRpcMaxPayloadBytes/2 UTF-16 units already take about kRpcMaxPayloadBytes bytes on the wire,
  // and the call's header, parameter count and BSTR count push the payload past the limit, so the
  // encoder must refuse.
  RpcCall call{1, kIid, 1, {RpcArg::In(RpcValue::Bstr(WString(kRpcMaxPayloadBytes / 2, u'x')))}};
  auto frame = EncodeFrame(call);
  EXPECT_FALSE(frame.ok());
}

}  // namespace
}  // namespace platform
