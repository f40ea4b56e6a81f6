#pragma once
// The exit status of every quillon-cli command: one scheme, listed by each --help.

namespace quillon::cli {

// Besides 0 and the client library's error numbers (1-75) for the service commands.
inline constexpr int kExitUsage = 80;
inline constexpr int kExitInput = 81;
inline constexpr int kExitOutput = 82;
inline constexpr int kExitDataFormat = 83;
inline constexpr int kExitNoService = 84;
inline constexpr int kExitNoLogin = 85;
inline constexpr int kExitSomeJobsFailed = 86;
inline constexpr int kExitNoAudio = 87;
// Stopped by Ctrl-C (130) or SIGTERM (143): 128 + the signal, nothing written.
inline constexpr int kExitInterrupted = 130;
inline constexpr int kExitTerminated = 143;

// The --help text describing the codes above.
extern const char kExitCodesHelp[];

} // namespace quillon::cli
