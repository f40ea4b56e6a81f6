#pragma once
// Short-time spectral features for both the recording and the synthetic speech: mel
// cepstra (loudness-free: c0 is left out) and the log energy of the speech band, one
// frame every 10 ms whatever the sample rate.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quillon::align {

inline constexpr int kCepstra = 12;       // c1..c12
inline constexpr int kFeatureDims = 24;   // cepstra and their deltas
inline constexpr double kFrameMs = 10.0;

struct SpectralFrames {
    int count = 0;
    std::vector<float> cepstra;     // count x kCepstra
    std::vector<float> bandEnergy;  // dB, speech band only
};

class FeatureExtractor {
public:
    explicit FeatureExtractor(int sampleRate);
    ~FeatureExtractor();
    FeatureExtractor(const FeatureExtractor&) = delete;
    FeatureExtractor& operator=(const FeatureExtractor&) = delete;

    int hop() const { return m_hop; }
    int window() const { return m_window; }
    // Frames whose windows start inside `samples` (the tail is zero-padded).
    int frameCount(int64_t sampleCount) const;

    // Frames [first, first + count) of a signal; `samples` must begin at sample first * hop()
    // and may end early (missing samples read as zero). Safe to call from several threads.
    void compute(std::span<const int16_t> samples, int count, float* cepstra, float* bandEnergy) const;

private:
    struct Plan;
    int m_sampleRate;
    int m_window;
    int m_hop;
    int m_fftSize;
    std::unique_ptr<Plan> m_plan;
    std::vector<float> m_hamming;
    std::vector<std::vector<std::pair<int, float>>> m_melWeights; // per filter: (bin, weight)
    std::vector<float> m_dct;                                     // kCepstra x filters
    int m_bandFirst = 0;
    int m_bandLast = 0;
};

// Removes each cepstral dimension's local mean (within +-`meanRadius` frames) and scales it
// by the spread about that mean within +-`spreadRadius`, weighting frames by how likely they
// are speech (weights in [0, 1]).
void normaliseCepstra(std::vector<float>& cepstra, int count, std::span<const float> weights, int meanRadius,
                      int spreadRadius);

// Cepstra (count x kCepstra) to full features (count x kFeatureDims) with deltas over +-2
// frames; `segmentStart[f]` true starts a new segment across which deltas do not reach.
std::vector<float> withDeltas(const std::vector<float>& cepstra, int count,
                              const std::vector<uint8_t>* segmentStart = nullptr);

} // namespace quillon::align
