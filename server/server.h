#pragma once
// The service: opens the data folder, listens, serves until SIGTERM or SIGINT,
// then stops taking connections, lets the open ones end and closes the store.

#include "server/server_config.h"

namespace quillon::server {

// Returns the process exit status: 0 after a clean shutdown, 1 when it cannot start.
int runServer(const ServerConfig& config);

} // namespace quillon::server
