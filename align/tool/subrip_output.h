#pragma once
// The aligner's cues as SubRip: four lines per cue, CR LF, text in the transcript's bytes.

#include "align/aligner.h"

#include <string>
#include <vector>

namespace quillon::align {

std::string formatSubRip(const std::vector<CueTiming>& cues);
// "HH:MM:SS,mmm"
std::string subRipTime(int ms);
// Writes the file whole or not at all. False with `error` set.
bool writeSubRipFile(const std::string& path, const std::vector<CueTiming>& cues, std::string& error);

} // namespace quillon::align
