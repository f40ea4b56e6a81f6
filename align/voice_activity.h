#pragma once
// How likely each 10 ms frame of the recording is speech: loud enough against the local noise
// floor, and changing its spectrum as fast as speech does. Steady sound (music beds, hum,
// tones) has a spectral envelope much like a vowel's but changes slowly; speech moves
// from sound to sound several times a second.

#include <span>
#include <vector>

namespace quillon::align {

// `cepstra`: count x kCepstra, not normalised.
std::vector<float> speechLikelihood(std::span<const float> bandEnergyDb, std::span<const float> cepstra);

// Each frame's likelihood raised to the lower of the highest within `reach` frames before it
// and the highest within `reach` frames after it: dips up to `reach` frames long (stop
// closures, breaths) disappear; longer silences keep at least their edges.
std::vector<float> fillShortDips(const std::vector<float>& likelihood, int reach);

// Energy alone, for signals known to be speech or silence.
std::vector<float> loudnessLikelihood(std::span<const float> bandEnergyDb);

} // namespace quillon::align
