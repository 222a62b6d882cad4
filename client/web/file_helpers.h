// The client's data folder and the file-system helpers its stores use.
#pragma once

#include <string_view>

#include "platform/text.h"

namespace tunehaul {

// The client data folder, "Tunehaul/v1" under the user's configuration folder, created when
// missing. False when the path does not fit the platform's path limit (it is never cut).
bool GetDataFolder(platform::WString& out);

// Creates every missing level of `path`. An empty path fails; an existing one succeeds at once.
bool CreateDirectoryChain(platform::WStringView path);

// Deletes a file, clearing its read-only state first; false for a missing file.
bool DeleteFileForce(platform::WStringView path);

// Creates a file that does not exist yet holding only the UTF-16LE byte-order mark FF FE; false
// when the file exists or cannot be created.
bool CreateUnicodeFile(platform::WStringView path);

// The root of the fixed, non-USB drive with the most free space (ending in the separator), or
// empty text when none qualifies.
platform::WString PickDownloadDrive();

// UTF-8 decoding of the web servers' reply bodies.
platform::WString Utf8ToWide(std::string_view utf8);

}  // namespace tunehaul
