#pragma once
// Short-time spectral features for both the recording and the synthetic speech: mel
// cepstra (loudness-free: c0 is left out) and the log energy of the speech band, one
// frame every 10 ms whatever the sample rate.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quillon::align {

inline constexpr int kCepstra = 12;       // c1..c12, as computed
inline constexpr int kMatchCepstra = 6;   // c1..c6 are matched: higher ones say more about the voice than the words
inline constexpr int kStaticDims = kMatchCepstra + 1; // and the loudness against the loudest nearby
inline constexpr int kFeatureDims = 2 * kStaticDims;  // with their deltas
inline constexpr double kFrameMs = 10.0;

struct SpectralFrames {
    int count = 0;
    std::vector<float> cepstra;     // count x kCepstra
    std::vector<float> bandEnergy;  // dB, speech band only
};

class FeatureExtractor {
public:
    // One reading per entry of `formantScales`: a scale above 1 moves the filter bank up in
    // frequency, so a voice with formants that much higher gives the cepstra of this one.
    explicit FeatureExtractor(int sampleRate, std::vector<double> formantScales = {1.0});
    ~FeatureExtractor();
    FeatureExtractor(const FeatureExtractor&) = delete;
    FeatureExtractor& operator=(const FeatureExtractor&) = delete;

    int hop() const { return m_hop; }
    int window() const { return m_window; }
    // Frames whose windows start inside `samples` (the tail is zero-padded).
    int frameCount(int64_t sampleCount) const;

    // Frames [first, first + count) of a signal; `samples` must begin at sample first * hop()
    // and may end early (missing samples read as zero). With `suppressNoise` the steady noise
    // floor of these frames is taken out of the cepstra (the band energy stays as measured).
    // Safe to call from several threads.
    void compute(std::span<const int16_t> samples, int count, float* cepstra, float* bandEnergy,
                 bool suppressNoise = false) const;
    // The same with every reading from one spectrum per frame: `cepstra` holds one output
    // per formant scale, in the constructor's order.
    void computeReadings(std::span<const int16_t> samples, int count, std::span<float* const> cepstra,
                         float* bandEnergy, bool suppressNoise = false) const;

private:
    struct Plan;
    int m_window;
    int m_hop;
    int m_fftSize;
    std::unique_ptr<Plan> m_plan;
    std::vector<float> m_hamming;
    // Per reading, per filter: (bin, weight).
    std::vector<std::vector<std::vector<std::pair<int, float>>>> m_melWeights;
    std::vector<float> m_dct;                                     // kCepstra x filters
    int m_bandFirst = 0;
    int m_bandLast = 0;
};

// Removes each cepstral dimension's local mean (within +-`meanRadius` frames) and scales it
// by the spread about that mean within +-`spreadRadius`, weighting frames by how likely they
// are speech (weights in [0, 1]).
void normaliseCepstra(std::vector<float>& cepstra, int count, std::span<const float> weights, int meanRadius,
                      int spreadRadius);

// The vectors the search compares (count x kFeatureDims): normalised c1..c6, the band energy
// against the loudest frame within half a second (in units of 10 dB, floored at -40 dB),
// and the deltas of both over +-2 frames, each part weighted for its worth in telling
// sounds apart. `segmentStart[f]` true starts a segment that deltas do not reach across;
// `groupStart[f]` true also starts a new neighbourhood for the loudest frame.
std::vector<float> matchFeatures(const std::vector<float>& cepstra, const std::vector<float>& energy, int count,
                                 const std::vector<uint8_t>* segmentStart = nullptr,
                                 const std::vector<uint8_t>* groupStart = nullptr);

} // namespace quillon::align
