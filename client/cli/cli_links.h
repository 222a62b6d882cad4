// The songs `tunehaul-cli add` sends by their download links: from repeated --link options, each
// with the --path, --size and --name that follow it, or from a song list file (--links FILE).
//
// A song list file is UTF-8 text, one song per line: the link, the song's catalogue path and its
// catalogue size in bytes, separated by tabs, optionally followed by a fourth field, the name
// shown in the download list (the last part of the link when there is none). Blanks around a
// field are ignored; blank lines and lines starting with '#' are skipped; a line may end in
// CR LF. One bad line refuses the whole file, naming its line, so that a venue's list is queued
// whole or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "client/cli/cli_args.h"
#include "platform/result.h"

namespace tunehaul::cli {

struct LinkSong {
  std::string link;       // UTF-8, as given
  std::string path;       // the song's catalogue path ("filepath"), sent with the download check
  std::int64_t size = 0;  // the song's catalogue size, sent with the download check
  std::string name;       // empty: the last part of the link
  // Where it came from, for messages: "line 12" of a song list file, or "--link 2".
  std::string origin;
};

// A song list file larger than this is refused (about a million songs).
inline constexpr std::uint64_t kMaxLinksFileBytes = 256ull << 20;

// The songs of the --link options in command-line order. Each --path, --size and --name belongs
// to the --link before it: one before any --link, or one given twice for a link, is an error,
// and so is a link without its path or size (the download check needs both).
platform::Result<std::vector<LinkSong>> SongsFromLinkOptions(const Arguments& args);

// The songs of a song list file's text, in file order; an error naming the first bad line. A
// file that lists no song is an error too.
platform::Result<std::vector<LinkSong>> ParseLinksText(std::string_view text);
// The same for a file.
platform::Result<std::vector<LinkSong>> ReadLinksFile(const std::filesystem::path& file);

}  // namespace tunehaul::cli
