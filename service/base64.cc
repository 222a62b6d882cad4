/*
 * Encodes bytes as padded Base64 split into lines of 76 characters separated by CR LF, and decodes
 * leniently through a reverse table built at compile time.
 */
#include "service/base64.h"

#include <array>
#include <cstdint>

namespace zfps {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLineLength = 76;

constexpr std::array<std::int8_t, 256> MakeReverse() {
  std::array<std::int8_t, 256> table{};
  // -1 marks every byte outside the alphabet, including '=', which the decoder checks before
  // looking it up.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kReverse = MakeReverse();

}  // namespace

std::string EncodeBase64Lines(std::string_view bytes) {
  std::string plain;
  plain.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    plain += kAlphabet[(v >> 18) & 63];
    plain += kAlphabet[(v >> 12) & 63];
    plain += kAlphabet[(v >> 6) & 63];
    plain += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One or two leftover bytes are zero-filled. A single byte 0x4D gives indices 19 and 16, so
  // "TQ==".
  if (rest > 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    plain += kAlphabet[(v >> 18) & 63];
    plain += kAlphabet[(v >> 12) & 63];
    plain += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    plain += '=';
  }
  std::string out;
  // Reserves two characters per full line, at least enough for the CR LF pairs.
  out.reserve(plain.size() + plain.size() / kLineLength * 2);
  for (std::size_t pos = 0; pos < plain.size(); pos += kLineLength) {
    if (pos > 0) out += "\r\n";
    out.append(plain, pos, kLineLength);
  }
  return out;
}

std::string DecodeBase64Lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const std::int8_t v = kReverse[static_cast<unsigned char>(c)];
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // Each character adds six bits, and a byte is emitted once eight are held. For "TQ" the
    // accumulator reaches 1232 holding 12 bits, giving 1232 >> 4 = 0x4D. Fewer than eight bits
    // left at the end are dropped.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace zfps
