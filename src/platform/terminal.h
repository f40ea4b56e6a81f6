#pragma once
// Whether the program talks to a person at a terminal, and typing at it unseen.

#include <memory>

namespace quillon::platform {

bool standardInputIsTerminal();
bool standardErrorIsTerminal();

// While one lives, what is typed at the terminal on standard input is not shown (the
// Enter at the end still moves to a new line); the terminal's settings come back when
// it goes. Does nothing when standard input is not a terminal.
class HiddenTyping {
public:
    HiddenTyping();
    ~HiddenTyping();
    HiddenTyping(const HiddenTyping&) = delete;
    HiddenTyping& operator=(const HiddenTyping&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
};

} // namespace quillon::platform
