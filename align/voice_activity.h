#pragma once
// How likely each 10 ms frame of the recording is speech, from the speech-band energy
// against a local noise floor. Music and noise loud enough pass as speech here; telling
// them apart is left to the spectral match.

#include <span>
#include <vector>

namespace quillon::align {

std::vector<float> speechLikelihood(std::span<const float> bandEnergyDb);

} // namespace quillon::align
