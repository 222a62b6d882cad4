// The per-user folders the programs keep their data in, following HOME and the XDG base
// directories, and the path of the running executable.
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace platform {

// $HOME when it is an absolute path, else the home folder of the user's passwd entry, else "/".
std::filesystem::path HomeFolder();

// $XDG_CONFIG_HOME when it is absolute, else ~/.config. Holds the client data folder and the
// per-user registry hives.
std::filesystem::path ConfigHome();

// $XDG_STATE_HOME when it is absolute, else ~/.local/state.
std::filesystem::path StateHome();

// The folder for sockets and lock files only this user may enter: $XDG_RUNTIME_DIR when it is
// set, else /tmp/tunehaul-<uid>/ (created with mode 0700). Refused with an error when the folder
// is not a real directory owned by this user, or when group or others have any right on it.
Result<std::filesystem::path> RuntimeFolder();

// Creates `folder` with mode 0700 when it is missing, then checks it as RuntimeFolder does: a
// directory (not a symbolic link), owned by the effective user, no rights for group or others.
Result<std::filesystem::path> PreparePrivateFolder(const std::filesystem::path& folder);

// The user's download folder: XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (the
// "$HOME/..." or absolute form xdg-user-dirs writes), else ~/Downloads.
std::filesystem::path DownloadFolder();

// The full path of the running executable (/proc/self/exe); empty when it cannot be read.
std::filesystem::path ExecutablePath();

}  // namespace platform
