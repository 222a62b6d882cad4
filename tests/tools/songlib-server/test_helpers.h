// Helpers for the reference server's tests: reading replies the way the client reads them, and
// recomputing song bytes from the generator.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>

namespace songlibtest {

// Parses a JSON reply as the client does: every backslash doubled first, so Windows paths with
// single backslashes read as themselves. nullopt when it does not parse.
std::optional<Json::Value> ParseLikeClient(const std::string& body);
// Parses standard JSON text (the request log's lines).
std::optional<Json::Value> ParseJson(const std::string& text);

// The download reference as the client sends it in a download check: "&" as %26, every byte of
// 127 and above as %XX, everything else as it is.
std::string EscapeDownfile(const std::string& utf8);

// Lower-case hex SHA-256 of `bytes`.
std::string Sha256(const std::string& bytes);

// `count` bytes of a song file from the generator.
std::string SongBytes(std::uint64_t seed, int songId, std::uint64_t offset, std::size_t count);

// The path (and query) of "http://host:port/…".
std::string PathOfUrl(const std::string& url);

}  // namespace songlibtest
