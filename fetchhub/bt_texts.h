// The BitTorrent task's fixed texts: the file selection marks, the files left out of a new
// torrent by default, and its own database key.
#pragma once

#include <string_view>

namespace fetchhub {

// Marks of a file selection line.
inline constexpr std::u16string_view kSelectDownload = u"+";
inline constexpr std::u16string_view kSelectSkip = u"---";
inline constexpr std::u16string_view kSelectPreview = u"+++";

// A file whose name holds this is a padding file.
inline constexpr std::u16string_view kPaddingFileMarker = u"_____padding_file";
// Extensions (with the dot, lower case) of files a new torrent leaves out; an extension that
// occurs anywhere in this text counts.
inline constexpr std::u16string_view kSkippedExtensions =
    u".htm;.html;.mht;.url;.txt;.doc;.jpg;.jpeg;.gif;.torrent;";

// A failure the BitTorrent engine gave no words for.
inline constexpr std::u16string_view kReasonBTFailed =
    u"the BitTorrent engine reported an error without a reason";

// Database key of a task made from a magnet link: the link (older readers ignore the key).
inline constexpr std::u16string_view kKeyMagnetLink = u"MagnetLink";

// The engine's folder inside the service's state folder, and the variable that pins its
// network to one address (tests: 127.0.0.1).
inline constexpr std::string_view kBTStateFolder = "btdrv";
inline constexpr const char* kBTInterfaceVariable = "ZFPS_BT_INTERFACE";

}  // namespace fetchhub
