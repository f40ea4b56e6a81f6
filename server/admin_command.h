#pragma once
// `varnokd user ...`: account administration on the same data folder, usable
// while the service runs (the store is shared through SQLite's locking).

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace quillon::server {

// args: what follows "user" (e.g. {"add", "alice", "--email", "a@b.cn"}).
// The password for "add" is the first line of `in`. Returns the exit status.
int runUserCommand(const std::filesystem::path& dataDir, const std::vector<std::string>& args, std::FILE* in,
                   std::FILE* out, std::FILE* err);

} // namespace quillon::server
