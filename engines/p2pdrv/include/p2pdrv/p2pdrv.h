// p2pdrv: the sharing engine. This build's engine has no network behind it: it keeps the
// registry of shared files (path, size, 32-byte content fingerprint, paused flag) and the
// upload switch, persisted in one small file that every change rewrites atomically. Nothing is
// uploaded. Calls are safe from any thread.
#pragma once

#include <cstdint>

#if defined(P2PDRV_BUILD)
#define P2PDRV_API __attribute__((visibility("default")))
#else
#define P2PDRV_API
#endif

// Bytes of a content fingerprint.
inline constexpr int kP2PHashBytes = 32;

extern "C" {
// Opens the registry kept in `folder` (created when missing), replacing any registry opened
// before. Nonzero when it could be read (a missing file is an empty registry).
P2PDRV_API int p2p_open_registry(const char16_t* folder);

// Shares a file: its path, its size split into 32-bit halves and its 32-byte fingerprint. A
// path already shared gets the new size and fingerprint and keeps its paused flag. Nonzero when
// registered; 0 when adding is not allowed, no registry is open, the path is unusable, or the
// registry could not be written.
P2PDRV_API int p2p_add_share(const char16_t* path, std::uint32_t sizeLow, std::uint32_t sizeHigh,
                             const char* hash);
// Nonzero when the path was shared and is no longer.
P2PDRV_API int p2p_delete_share(const char16_t* path);
// Nonzero when the path is shared; then `size` and (when not null) the 32 bytes of `hash` are
// filled.
P2PDRV_API int p2p_find_share(const char16_t* path, std::int64_t& size, char* hash);
// Moves a shared entry to a new path; 0 when the old path is not shared or the new one already
// is.
P2PDRV_API int p2p_move_share(const char16_t* oldPath, const char16_t* newPath);
// Pauses (nonzero) or resumes (0) the sharing of one file; nonzero when the path is shared.
P2PDRV_API int p2p_pause_share(const char16_t* path, int pause);
// Pauses or resumes all uploads (kept in the registry).
P2PDRV_API void p2p_pause_upload(bool pause);
// Whether new shares are allowed (nonzero, the default) or refused.
P2PDRV_API void set_p2p_allow_add_share(int allow);
// Whether all uploads are paused.
P2PDRV_API int p2p_upload_paused();
}
