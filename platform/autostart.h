// The per-user Run entries, kept as XDG autostart entries: each value of the Run key is a
// desktop entry in $XDG_CONFIG_HOME/autostart/ whose Exec line holds the command text. The
// registry hands the Run key to these functions, so callers use it as an ordinary key.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/text.h"

namespace platform {

// The Run key of the current user, and the value the client keeps its start-up command in.
inline constexpr char16_t kRunKeyPath[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char16_t kTunehaulRunValue[] = u"Tunehaul 1.0";

// The entry's fixed fields.
inline constexpr char kAutostartFileName[] = "tunehaul.desktop";  // for kTunehaulRunValue
inline constexpr char kAutostartAppName[] = "Songwarden";
// The desktop-entry key recording which Run value an entry stands for.
inline constexpr char kAutostartValueKey[] = "X-Tunehaul-Run-Value";

// $XDG_CONFIG_HOME/autostart.
std::filesystem::path AutostartFolder();

// The entry of a Run value: tunehaul.desktop for "Tunehaul 1.0" (any case); for another name a
// lower-case file name made of the name's letters, digits, '.', '_' and '-' and a hash of the
// whole name, so distinct names never share an entry.
std::filesystem::path AutostartEntryPath(WStringView valueName);

// The command text of the entry, exactly as written. nullopt when there is no entry for that
// value (a missing file, one that records another value, one marked Hidden=true, or one that
// cannot be read as a desktop entry).
std::optional<WString> ReadAutostartCommand(WStringView valueName);

// Writes the entry (crash-safe), creating the autostart folder. The command is stored in Exec
// with the desktop-entry escapes ('%' as "%%", backslash, newline, tab, carriage return, and
// blanks at either end). False when the entry cannot be written or the name or command holds a
// character a desktop entry cannot carry (other control characters, unpaired surrogates).
bool WriteAutostartCommand(WStringView valueName, WStringView commandLine);

// Removes the entry of that value; false when there is none.
bool DeleteAutostart(WStringView valueName);

// The Run values that have an entry, ordered by file name.
std::vector<WString> AutostartValueNames();

// Whether this process may create, replace and remove entries in the autostart folder.
bool CanWriteAutostart();

// Exposed for tests: the Exec text of a command, and back.
std::optional<std::string> EscapeExecValue(WStringView command);
WString UnescapeExecValue(std::string_view exec);

}  // namespace platform
