#pragma once
// Where Quillon keeps per-user files: settings and the protection key under the config
// folder, the embedded service's data under the data folder (XDG base directories).

#include <string>

namespace quillon::platform {

// $XDG_CONFIG_HOME/quillon, else $HOME/.config/quillon. Not created.
std::string userConfigDir();
// $XDG_DATA_HOME/quillon, else $HOME/.local/share/quillon. Not created.
std::string userDataDir();
// $XDG_STATE_HOME/quillon, else $HOME/.local/state/quillon: the editor's crash journal.
// Not created.
std::string userStateDir();
// $XDG_CACHE_HOME/quillon, else $HOME/.cache/quillon: files we can make again, such
// as prepared recordings. Not created.
std::string userCacheDir();

// Creates the folder and its missing parents; new folders get `mode`. True when it
// exists as a folder afterwards.
bool makeDirectories(const std::string& path, unsigned mode = 0700);

// The login name of the user running the process (passwd entry, else $USER), or "".
std::string currentLoginName();

} // namespace quillon::platform
