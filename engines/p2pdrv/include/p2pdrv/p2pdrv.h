// p2pdrv: the sharing engine. This build's engine has no network behind it: it keeps the
// registry of shared files (path, size, 32-byte content fingerprint, paused flag) and the
// upload switch, persisted in one small file that every change rewrites atomically. Nothing is
// uploaded.
//
// The engine is reached through ShareDriver, the calls the download core makes; the core's
// tests put their own sharing engine in its place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#if defined(P2PDRV_BUILD)
#define P2PDRV_API __attribute__((visibility("default")))
#else
#define P2PDRV_API
#endif

// Bytes of a content fingerprint.
inline constexpr int kP2PHashBytes = 32;

class ShareDriver {
 public:
  virtual ~ShareDriver() = default;
  // Opens the registry kept in `folder` (created when missing), replacing any registry opened
  // before. True when it could be read (a missing file is an empty registry); when it cannot,
  // no registry is open and every later change is refused rather than overwrite the file.
  virtual bool Open(const std::filesystem::path& folder) = 0;
  // Whether new shares are allowed (nonzero, the default) or refused.
  virtual void SetAllowAddShare(int allow) = 0;
  // Shares a file: its path, its size and its 32-byte fingerprint. A path already shared gets
  // the new size and fingerprint and keeps its paused flag. Nonzero when registered; 0 when
  // adding is not allowed, no registry is open, the path is unusable, or the registry could
  // not be written.
  virtual int AddShare(const char16_t* path, std::int64_t size, const char* hash) = 0;
  // Nonzero when the path was shared and is no longer.
  virtual int DeleteShare(const char16_t* path) = 0;
  // Pauses (nonzero) or resumes (0) the sharing of one file; nonzero when the path is shared.
  virtual int PauseShare(const char16_t* path, int pause) = 0;
  // Nonzero when the path is shared; then `size` and (when not null) the 32 bytes of `hash` are
  // filled.
  virtual int FindShare(const char16_t* path, std::int64_t& size, char* hash) = 0;
  // Moves a shared entry to a new path; 0 when the old path is not shared or the new one
  // already is.
  virtual int MoveShare(const char16_t* oldPath, const char16_t* newPath) = 0;
  // Pauses or resumes all uploads (kept in the registry).
  virtual void PauseUpload(bool pause) = 0;
  // Whether all uploads are paused.
  virtual bool UploadPaused() = 0;
};

// This engine. Every object works on the one registry of the process, and its calls are safe
// from any thread.
P2PDRV_API std::unique_ptr<ShareDriver> MakeP2PShareDriver();
