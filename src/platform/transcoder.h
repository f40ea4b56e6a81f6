#pragma once
// Finds the external transcoder (the FFmpeg command-line program). An `ffmpeg` beside
// our own executable wins, so an installation can ship its own; otherwise the program
// the build names (QUILLON_FFMPEG_PROGRAM, "ffmpeg" by default, looked up on PATH).

#include <optional>
#include <string>

namespace quillon::platform {

// The full path of the transcoder to run, or "" when none is there.
// An override (setTranscoderOverride, else the environment variable QUILLON_FFMPEG)
// replaces the search: a path or a name looked up on PATH; one that names nothing
// executable means "no transcoder".
std::string transcoderProgram();

// Where transcoderProgram() looked, for a message: "ffmpeg beside /opt/q/bin or on PATH".
std::string transcoderSearchDescription();

// Sets (or with nullopt clears) a process-wide override, for tests and embedders.
void setTranscoderOverride(std::optional<std::string> program);

} // namespace quillon::platform
