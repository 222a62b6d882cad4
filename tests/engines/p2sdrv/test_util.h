// Helpers of the engine's tests: file contents, digests and running a transfer to its end.
#pragma once

#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "p2sdrv/p2sdrv.h"
#include "platform/text.h"
#include "tests/support/sandbox.h"

namespace p2sdrvtest {

using testsupport::RandomBytes;

// Hashes the bytes with OpenSSL and writes the digest as lowercase hex, two characters per byte,
// so equal contents compare equal as text and a mismatch prints readably.
inline std::string Sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// Copies at most capacity − 1 UTF-16 units and always writes a terminator, so a longer text is cut
// instead of running past the fixed field.
inline void SetText(char16_t* field, std::size_t capacity, const std::string& utf8) {
  platform::WString wide = platform::Utf8ToWide(utf8);
  std::size_t n = std::min(wide.size(), capacity - 1);
  std::copy_n(wide.begin(), n, field);
  field[n] = 0;
}

// Starts from an all-zero record, so every field not set here is zero. It fills the URL, folder
// and name within their field sizes and sets enable_p2s, enable_p2p and enable_resume to 1. An
// empty name leaves the choice of name to the engine.
inline std::unique_ptr<st_TASK_PARAMS> Params(const std::string& url,
                                              const std::filesystem::path& dir,
                                              const std::string& name = "") {
  auto p = std::make_unique<st_TASK_PARAMS>();
  std::memset(p.get(), 0, sizeof *p);
  SetText(p->url, 2084, url);
  SetText(p->targetDir, 260, dir.string());
  SetText(p->fileName, 260, name);
  p->mode = 5;
  p->enable_p2s = p->enable_p2p = p->enable_resume = 1;
  return p;
}

inline st_TASK_INFO Info(P2SP& engine) {
  st_TASK_INFO info{};
  engine.UpdateInfo(info);
  return info;
}

inline std::string InfoName(const st_TASK_INFO& info) {
  return platform::WideToUtf8(platform::WStringView(info.fileName));
}

// Waits until the transfer leaves the running state; returns the final status record.
inline st_TASK_INFO WaitDone(P2SP& engine,
                             std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  // Polls every 10 ms. On timeout it returns the last record read, still running, so the caller's
  // status check fails instead of hanging.
  st_TASK_INFO info{};
  testsupport::WaitFor(
      [&] {
        engine.UpdateInfo(info);
        return info.status != kP2SStatusRunning;
      },
      timeout, std::chrono::milliseconds(10));
  return info;
}

// Every log line of the transfer, joined with newlines.
inline std::string LogText(P2SP& engine) {
  // GetTaskLog hands back one line per call until it returns false. The values written to color,
  // index and thread are not read here.
  std::string text;
  char16_t line[1024];
  int color = 0;
  int index = 0;
  int thread = 0;
  while (engine.GetTaskLog(line, 1024, color, index, thread)) {
    text += platform::WideToUtf8(platform::WStringView(line)) + "\n";
  }
  return text;
}

}  // namespace p2sdrvtest
