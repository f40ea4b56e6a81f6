#include "align/voice_activity.h"

#include "align/acoustic_features.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace quillon::align {
namespace {

constexpr int kBlock = 25;             // frames per block of the floor tracker
constexpr int kFloorReachBlocks = 12;  // the floor is the quietest block within +-3 s
constexpr float kSilentDb = -75.0f;    // below this nothing is speech
constexpr float kSlopeDb = 2.0f;
constexpr int kFluxLag = 2;             // frames between the spectra compared
constexpr int kFluxReach = 15;          // frames either side averaged: a bed just before a first
                                        // word borrows little of the word's change
constexpr float kSpeechFlux = 2.9f;     // cepstral change per 20 ms: steady sound below, speech above
constexpr float kFluxSlope = 0.2f;

} // namespace

std::vector<float> loudnessLikelihood(std::span<const float> energy)
{
    const int count = static_cast<int>(energy.size());
    std::vector<float> likelihood(count, 0.0f);
    if (count == 0)
        return likelihood;

    std::vector<float> smooth(count);
    for (int f = 0; f < count; ++f) {
        float a = energy[std::max(0, f - 1)], b = energy[f], c = energy[std::min(count - 1, f + 1)];
        smooth[f] = std::max(std::min(a, b), std::min(std::max(a, b), c)); // median of three
    }

    std::vector<float> sorted(smooth);
    auto percentile = [&](double q) {
        size_t k = static_cast<size_t>(q * (sorted.size() - 1));
        std::nth_element(sorted.begin(), sorted.begin() + k, sorted.end());
        return sorted[k];
    };
    float loud = percentile(0.95);

    int blocks = (count + kBlock - 1) / kBlock;
    std::vector<float> blockQuiet(blocks);
    for (int b = 0; b < blocks; ++b) {
        int begin = b * kBlock, end = std::min(count, begin + kBlock);
        // The second-quietest frame shrugs off single dropouts.
        std::vector<float> values(smooth.begin() + begin, smooth.begin() + end);
        std::sort(values.begin(), values.end());
        blockQuiet[b] = values[std::min<size_t>(1, values.size() - 1)];
    }
    std::vector<float> floorOfBlock(blocks);
    for (int b = 0; b < blocks; ++b) {
        float quiet = blockQuiet[b];
        for (int k = std::max(0, b - kFloorReachBlocks); k <= std::min(blocks - 1, b + kFloorReachBlocks); ++k)
            quiet = std::min(quiet, blockQuiet[k]);
        floorOfBlock[b] = std::max(quiet, loud - 60.0f);
    }

    for (int f = 0; f < count; ++f) {
        // Interpolate the floor between block centres so it has no steps.
        double position = (f + 0.5) / kBlock - 0.5;
        int b0 = std::clamp(static_cast<int>(std::floor(position)), 0, blocks - 1);
        int b1 = std::min(blocks - 1, b0 + 1);
        double w = std::clamp(position - b0, 0.0, 1.0);
        float floorDb = static_cast<float>(floorOfBlock[b0] * (1 - w) + floorOfBlock[b1] * w);
        // At most 12 dB over the floor: the softer syllables of speech 15-20 dB over a steady
        // bed still count (the spectral-change test keeps the bed itself out).
        float margin = std::clamp(0.3f * (loud - floorDb), 6.0f, 12.0f);
        float threshold = std::max(floorDb + margin, kSilentDb);
        likelihood[f] = 1.0f / (1.0f + std::exp(-(smooth[f] - threshold) / kSlopeDb));
    }
    return likelihood;
}

std::vector<float> fillShortDips(const std::vector<float>& likelihood, int reach)
{
    const int count = static_cast<int>(likelihood.size());
    // A dip is filled only when speech lies on both sides of it within reach.
    std::vector<float> before(count), after(count), filled(likelihood);
    std::deque<int> window;
    for (int f = 0; f < count; ++f) {
        while (!window.empty() && window.front() < f - reach)
            window.pop_front();
        while (!window.empty() && likelihood[window.back()] <= likelihood[f])
            window.pop_back();
        window.push_back(f);
        before[f] = likelihood[window.front()];
    }
    window.clear();
    for (int f = count - 1; f >= 0; --f) {
        while (!window.empty() && window.front() > f + reach)
            window.pop_front();
        while (!window.empty() && likelihood[window.back()] <= likelihood[f])
            window.pop_back();
        window.push_back(f);
        after[f] = likelihood[window.front()];
    }
    for (int f = 0; f < count; ++f)
        filled[f] = std::max(likelihood[f], std::min(before[f], after[f]));
    return filled;
}

std::vector<float> speechLikelihood(std::span<const float> energy, std::span<const float> cepstra)
{
    std::vector<float> likelihood = loudnessLikelihood(energy);
    const int count = static_cast<int>(likelihood.size());
    // Spectral change of each loud frame, averaged over loud frames nearby.
    std::vector<double> flux(count + 1, 0.0), weight(count + 1, 0.0);
    for (int f = 0; f < count; ++f) {
        double change = 0;
        if (f >= kFluxLag) {
            for (int k = 0; k < kCepstra; ++k) {
                double d = cepstra[static_cast<size_t>(f) * kCepstra + k] - cepstra[static_cast<size_t>(f - kFluxLag) * kCepstra + k];
                change += d * d;
            }
        }
        double w = f >= kFluxLag ? likelihood[f] : 0.0;
        flux[f + 1] = flux[f] + w * std::sqrt(change);
        weight[f + 1] = weight[f] + w;
    }
    for (int f = 0; f < count; ++f) {
        int a = std::max(0, f - kFluxReach), b = std::min(count, f + kFluxReach + 1);
        double w = weight[b] - weight[a];
        if (w < 1.0)
            continue; // nothing loud nearby: the loudness verdict stands
        double mean = (flux[b] - flux[a]) / w;
        double moving = 1.0 / (1.0 + std::exp(-(mean - kSpeechFlux) / kFluxSlope));
        likelihood[f] = static_cast<float>(likelihood[f] * moving);
    }
    return likelihood;
}

} // namespace quillon::align
