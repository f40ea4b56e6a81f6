#pragma once
// The timed text an upload returns: SubRip cues whose index line carries
// "index,status" (status 3 marks a cue the aligner is not sure of).

#include "align/aligner.h"

#include <string>
#include <vector>

namespace quillon::server {

inline constexpr int kUncertainCueStatus = 3;

std::string formatTimeCode(int milliseconds);  // "HH:MM:SS,mmm"

// Cues numbered from 1, CR LF line ends, cue text in the transcript's own bytes.
std::string formatCueText(const std::vector<align::CueTiming>& cues);

} // namespace quillon::server
