#include "align/voice_activity.h"

#include <algorithm>
#include <cmath>

namespace quillon::align {
namespace {

constexpr int kBlock = 25;             // frames per block of the floor tracker
constexpr int kFloorReachBlocks = 12;  // the floor is the quietest block within +-3 s
constexpr float kSilentDb = -75.0f;    // below this nothing is speech
constexpr float kSlopeDb = 2.0f;

} // namespace

std::vector<float> speechLikelihood(std::span<const float> energy)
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
        float margin = std::clamp(0.3f * (loud - floorDb), 6.0f, 18.0f);
        float threshold = std::max(floorDb + margin, kSilentDb);
        likelihood[f] = 1.0f / (1.0f + std::exp(-(smooth[f] - threshold) / kSlopeDb));
    }
    return likelihood;
}

} // namespace quillon::align
