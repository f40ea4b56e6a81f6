#pragma once
// Per-user state that is neither a setting nor a document: what the updater has seen,
// the running program's start report (XDG base directories).

#include <string>

namespace quillon::platform {

// $XDG_STATE_HOME/quillon, else $HOME/.local/state/quillon. Not created.
std::string userStateDir();

} // namespace quillon::platform
