#pragma once
// Whether the program talks to a person at a terminal.

namespace quillon::platform {

bool standardInputIsTerminal();
bool standardErrorIsTerminal();

} // namespace quillon::platform
