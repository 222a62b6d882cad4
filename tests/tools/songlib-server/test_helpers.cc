/*
 * Helpers for the server tests: JSON parsing through jsoncpp, the client's download-reference
 * escaping, SHA-256 through OpenSSL's EVP interface, song bytes recomputed with the server's own
 * generator, and URL path extraction.
 */
#include "tests/tools/songlib-server/test_helpers.h"

#include <openssl/evp.h>

#include <memory>

#include "tools/songlib-server/song_bytes.h"

namespace songlibtest {

std::optional<Json::Value> ParseLikeClient(const std::string& body) {
  // Each backslash becomes two, so the bytes C:\a reach the parser as C:\\a and read back as C:\a.
  std::string doubled;
  for (char c : body) {
    doubled += c;
    if (c == '\\') doubled += '\\';
  }
  return ParseJson(doubled);
}

std::optional<Json::Value> ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
    return std::nullopt;
  }
  return value;
}

std::string EscapeDownfile(const std::string& utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : utf8) {
    if (c == '&') {
      out += "%26";
    } else if (c >= 127) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // For SHA-256 length comes back as 32, giving 64 hex digits.
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

std::string SongBytes(std::uint64_t seed, int songId, std::uint64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  songlib::FillSongBytes(seed, songId, offset, reinterpret_cast<unsigned char*>(bytes.data()),
                         count);
  return bytes;
}

std::string PathOfUrl(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  const std::size_t slash = url.find('/', scheme + 3);
  // With no slash after the host the path is "/"; with no scheme the result is empty.
  return slash == std::string::npos ? "/" : url.substr(slash);
}

}  // namespace songlibtest
