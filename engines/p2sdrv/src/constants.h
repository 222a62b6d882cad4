// The engine's fixed names, limits and texts in one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace p2sdrv {

// File suffixes: the data file while downloading, and its resume record.
inline constexpr char kDataSuffix[] = ".zt";
inline constexpr char kRecordSuffix[] = ".ztcfg3";
// The first line of a resume record.
inline constexpr char kRecordMagic[] = "ztcfg3 1";
inline constexpr char kZipfetchScheme[] = "zipfetch://";
// A name with nothing usable left.
inline constexpr char kFallbackName[] = "download";
// Room for the longest suffix and a "(999)" inside the 255-byte limit of a file name.
inline constexpr std::size_t kMaxNameBytes = 255 - 7 - 5;
inline constexpr int kMaxNumberedName = 999;

// Segments: a request asks for at most kMaxPiece bytes; pieces are never cut below kMinPiece.
inline constexpr std::int64_t kMaxPiece = 4 << 20;
inline constexpr std::int64_t kMinPiece = 256 << 10;
inline constexpr int kHttpConnections = 8;
inline constexpr int kFtpConnections = 4;
// The resume record is rewritten at least this often while data arrives.
inline constexpr std::uint64_t kRecordIntervalMs = 1000;
// Written bytes after which the data file's writeback is started, so that the flush before each
// resume record (and before the finish) has little left to wait for.
inline constexpr std::int64_t kWritebackBytes = 16 << 20;
inline constexpr std::uint64_t kMaxRecordBytes = 1 << 20;
inline constexpr std::int64_t kBlockSize = 16384;
inline constexpr std::size_t kMaxLogLines = 1000;
// On a full disk: bytes given back per attempt to make room for the resume record.
inline constexpr std::int64_t kFullDiskGiveBack = 256 << 10;
inline constexpr int kFullDiskAttempts = 4;

// Defaults of SetRetry, SetRetryBudget and SetCacheSize.
inline constexpr int kDefaultStallSeconds = 30;
inline constexpr int kDefaultRetryWaitMs = 500;
// Retry rounds: this value takes the number from the outage budget.
inline constexpr int kRetryRoundsFromBudget = -1;
// How long a transfer keeps trying through an outage by default (a venue's router restarting, a
// server being redeployed).
inline constexpr std::int64_t kDefaultRetryBudgetMs = 120000;
// The longest back-off between two retry rounds, and the most rounds a budget can ask for.
inline constexpr std::int64_t kMaxRetryWaitMs = 30000;
inline constexpr int kMaxRetryRounds = 100000;
inline constexpr long kDefaultBufferBytes = 64 << 10;
inline constexpr long kMinBufferBytes = 16 << 10;
inline constexpr long kMaxBufferBytes = 512 << 10;
inline constexpr long kConnectTimeoutSeconds = 30;

}  // namespace p2sdrv
