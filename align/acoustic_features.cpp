/*
 * Turns 16-bit samples into mel cepstra and speech-band energy, frame by frame, and then into the
 * weighted vectors used for matching. The constructor builds the FFT plan, window, filter and
 * cosine tables once; the compute calls only read them and keep their working buffers to
 * themselves. Each frame is transformed once and its power spectrum feeds the band energy and
 * every formant reading, while logs and cepstra wait until the whole stretch is known, because
 * noise is estimated across it. The two free functions work on finished frames: one normalises
 * cepstra in place, and the other expects cepstra already normalised and adds loudness and deltas.
 */
#include "align/acoustic_features.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

namespace quillon::align {
namespace {

constexpr int kMelFilters = 26;
constexpr double kMelLowHz = 120.0;
constexpr double kMelHighHz = 5000.0;
// The speech band for the energy is fixed: unlike the mel edges, it does not move with the formant
// scale, so all readings share one energy value per frame.
constexpr double kBandLowHz = 300.0;
constexpr double kBandHighHz = 3400.0;
constexpr int kNoiseMinimumFrames = 300;      // noise is judged over stretches of 3 s or more
constexpr float kNoiseOverSubtraction = 1.0f;
constexpr float kNoiseSpectralFloor = 0.3f;   // never below this share of what was measured

// FFTW's planner is not thread-safe; executing a finished plan is.
std::mutex g_planMutex;

// The two functions are exact inverses, so edges spaced evenly in mel can be turned back to Hz:
// 700 Hz gives about 781 mel and returns as 700.
double hzToMel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double melToHz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

} // namespace

// Owns the FFTW plan. Destroying a plan touches the planner's shared state too, so the destructor
// takes the same lock as its creation.
struct FeatureExtractor::Plan {
    fftwf_plan plan = nullptr;
    ~Plan()
    {
        std::lock_guard lock(g_planMutex);
        if (plan)
            fftwf_destroy_plan(plan);
    }
};

// At 16 kHz the window is 400 samples, the hop 160 and the FFT size 512, the next power of two.
FeatureExtractor::FeatureExtractor(int sampleRate, std::vector<double> formantScales)
    : m_window(static_cast<int>(std::lround(sampleRate * 0.025))),
      m_hop(static_cast<int>(std::lround(sampleRate * kFrameMs / 1000.0))),
      m_plan(std::make_unique<Plan>())
{
    m_fftSize = 1;
    while (m_fftSize < m_window)
        m_fftSize *= 2;
    {
        std::lock_guard lock(g_planMutex);
        float* in = fftwf_alloc_real(m_fftSize);
        fftwf_complex* out = fftwf_alloc_complex(m_fftSize / 2 + 1);
        // FFTW_ESTIMATE plans without timing trials, and the two arrays serve only the planning.
        // Later runs pass their own arrays, which must be aligned like these and stay separate for
        // input and output; that is why they also come from fftwf_alloc.
        m_plan->plan = fftwf_plan_dft_r2c_1d(m_fftSize, in, out, FFTW_ESTIMATE);
        fftwf_free(in);
        fftwf_free(out);
    }
    m_hamming.resize(m_window);
    for (int i = 0; i < m_window; ++i)
        m_hamming[i] = static_cast<float>(0.54 - 0.46 * std::cos(2 * M_PI * i / (m_window - 1)));

    const int bins = m_fftSize / 2 + 1;
    const double binHz = double(sampleRate) / m_fftSize;
    for (double formantScale : formantScales) {
        double melLow = hzToMel(kMelLowHz * formantScale);
        // The upper edge stops at half the sample rate, beyond which there are no bins: at 8 kHz,
        // 5000 Hz becomes 4000.
        double melHigh = hzToMel(std::min(kMelHighHz * formantScale, sampleRate / 2.0));
        auto& weights = m_melWeights.emplace_back(kMelFilters);
        for (int m = 0; m < kMelFilters; ++m) {
            // Triangles are evenly spaced in mel and overlap by half: a filter's centre is the
            // next one's left edge, so 26 filters need 27 steps.
            double left = melToHz(melLow + (melHigh - melLow) * m / (kMelFilters + 1));
            double centre = melToHz(melLow + (melHigh - melLow) * (m + 1) / (kMelFilters + 1));
            double right = melToHz(melLow + (melHigh - melLow) * (m + 2) / (kMelFilters + 1));
            for (int b = 0; b < bins; ++b) {
                double hz = b * binHz;
                // Weight rises from 0 at the left edge to 1 at the centre and falls back to 0 at
                // the right. Only bins with a positive weight are stored, which keeps the
                // per-frame sums short.
                double w = hz <= left || hz >= right ? 0.0 : hz <= centre ? (hz - left) / (centre - left) : (right - hz) / (right - centre);
                if (w > 0)
                    weights[m].push_back({b, static_cast<float>(w)});
            }
        }
    }
    // Rows start at c + 1, skipping the constant row. Each remaining row sums to zero, so a gain
    // that adds the same amount to every log filter output cancels out.
    m_dct.resize(kCepstra * kMelFilters);
    for (int c = 0; c < kCepstra; ++c) {
        for (int m = 0; m < kMelFilters; ++m)
            m_dct[c * kMelFilters + m] = static_cast<float>(std::cos(M_PI * (c + 1) * (m + 0.5) / kMelFilters) * std::sqrt(2.0 / kMelFilters));
    }
    // Rounding inward keeps both bins inside the band, and both are included: at 16 kHz bins are
    // 31.25 Hz apart, giving 10 to 108.
    m_bandFirst = static_cast<int>(std::ceil(kBandLowHz / binHz));
    m_bandLast = std::min(bins - 1, static_cast<int>(std::floor(kBandHighHz / binHz)));
}

// Defined here because unique_ptr needs the complete Plan type to delete it, and the header only
// declares it.
FeatureExtractor::~FeatureExtractor() = default;

int FeatureExtractor::frameCount(int64_t sampleCount) const
{
    // Rounds up, so a partial last hop still gets a frame: with a hop of 160, 160 samples give 1
    // frame and 161 give 2.
    return sampleCount <= 0 ? 0 : static_cast<int>((sampleCount + m_hop - 1) / m_hop);
}

void FeatureExtractor::compute(std::span<const int16_t> samples, int count, float* cepstra, float* bandEnergy,
                               bool suppressNoise) const
{
    // A one-entry list of outputs selects the first formant scale only.
    float* const first[1] = {cepstra};
    computeReadings(samples, count, std::span<float* const>(first, 1), bandEnergy, suppressNoise);
}

void FeatureExtractor::computeReadings(std::span<const int16_t> samples, int count, std::span<float* const> cepstraOut,
                                       float* bandEnergy, bool suppressNoise) const
{
    const int bins = m_fftSize / 2 + 1;
    // Surplus outputs are left untouched, and surplus scales are not computed. Each output used
    // needs room for count x kCepstra floats, and bandEnergy for count.
    const size_t readings = std::min(cepstraOut.size(), m_melWeights.size());
    float* in = fftwf_alloc_real(m_fftSize);
    fftwf_complex* out = fftwf_alloc_complex(bins);
    std::vector<float> power(bins);
    std::vector<std::vector<float>> mels(readings, std::vector<float>(static_cast<size_t>(count) * kMelFilters));
    // The window's scale makes full-scale speech sit near 0 dB whatever the sample rate.
    const double scale = 1.0 / (32768.0 * 32768.0 * m_window);

    for (int f = 0; f < count; ++f) {
        size_t begin = static_cast<size_t>(f) * m_hop;
        // Pre-emphasis subtracts 0.97 of the preceding sample, so a frame needs the one just
        // before its window. Frame 0 uses zero, as the span holds nothing earlier.
        float previous = begin > 0 && begin - 1 < samples.size() ? samples[begin - 1] : 0.0f;
        for (int i = 0; i < m_window; ++i) {
            size_t at = begin + i;
            float x = at < samples.size() ? samples[at] : 0.0f;
            in[i] = (x - 0.97f * previous) * m_hamming[i];
            previous = x;
        }
        // The allocated buffer starts uninitialised, so the part beyond the window has to be
        // zeroed before the transform.
        std::fill(in + m_window, in + m_fftSize, 0.0f);
        fftwf_execute_dft_r2c(m_plan->plan, in, out);
        for (int b = 0; b < bins; ++b)
            power[b] = out[b][0] * out[b][0] + out[b][1] * out[b][1];

        double band = 0;
        for (int b = m_bandFirst; b <= m_bandLast; ++b)
            band += power[b];
        // The added 1e-10 keeps the logarithm finite: pure silence reads as -100 dB.
        bandEnergy[f] = static_cast<float>(10.0 * std::log10(band * scale + 1e-10));

        for (size_t r = 0; r < readings; ++r) {
            for (int m = 0; m < kMelFilters; ++m) {
                double sum = 0;
                for (auto [bin, w] : m_melWeights[r][m])
                    sum += w * power[bin];
                mels[r][static_cast<size_t>(f) * kMelFilters + m] = static_cast<float>(sum * scale);
            }
        }
    }
    fftwf_free(in);
    fftwf_free(out);

    for (size_t r = 0; r < readings; ++r) {
        std::vector<float>& mel = mels[r];
        float* cepstra = cepstraOut[r];

        // In a shorter stretch, unbroken speech could pass for the noise floor, so the filter
        // outputs are then used as measured.
        if (suppressNoise && count >= kNoiseMinimumFrames) {
            // Steady noise shows as each band's quiet floor over the stretch; taking most of it
            // away leaves speech spectra closer to clean ones.
            std::vector<float> values(count);
            for (int m = 0; m < kMelFilters; ++m) {
                for (int f = 0; f < count; ++f)
                    values[f] = mel[static_cast<size_t>(f) * kMelFilters + m];
                // The 10th percentile: with 300 frames, index 30, the 31st quietest. nth_element
                // reorders its input, hence the copy in `values`.
                auto rank = values.begin() + count / 10;
                std::nth_element(values.begin(), rank, values.end());
                float noise = *rank;
                for (int f = 0; f < count; ++f) {
                    float& p = mel[static_cast<size_t>(f) * kMelFilters + m];
                    // With noise at 2, a value of 10 becomes 8, while 2.5 becomes 0.75 (its 0.3
                    // share) instead of 0.5. Nothing drops to zero or below, which the logarithm
                    // relies on.
                    p = std::max(p - kNoiseOverSubtraction * noise, kNoiseSpectralFloor * p);
                }
            }
        }

        for (int f = 0; f < count; ++f) {
            float logMel[kMelFilters];
            for (int m = 0; m < kMelFilters; ++m) // the floor keeps digital silence from giving huge cepstra
                logMel[m] = static_cast<float>(std::log(mel[static_cast<size_t>(f) * kMelFilters + m] + 1e-7));
            float* c = cepstra + static_cast<size_t>(f) * kCepstra;
            for (int k = 0; k < kCepstra; ++k) {
                double sum = 0;
                const float* row = &m_dct[k * kMelFilters];
                for (int m = 0; m < kMelFilters; ++m)
                    sum += row[m] * logMel[m];
                c[k] = static_cast<float>(sum);
            }
        }
    }
}

// Prefix sums make each frame's cost independent of the radii. They are complete before the first
// value is overwritten, so later frames still use the original cepstra. `weights` needs at least
// `count` entries.
void normaliseCepstra(std::vector<float>& cepstra, int count, std::span<const float> weights, int meanRadius,
                      int spreadRadius)
{
    if (count == 0)
        return;
    const size_t K = kCepstra;
    // Prefix sums of weight, weighted value and weighted square per dimension.
    std::vector<double> w(count + 1, 0.0);
    std::vector<double> s((count + 1) * K, 0.0);
    std::vector<double> q((count + 1) * K, 0.0);
    for (int f = 0; f < count; ++f) {
        double weight = 0.02 + weights[f]; // a little weight everywhere keeps silent stretches defined
        w[f + 1] = w[f] + weight;
        for (size_t k = 0; k < K; ++k) {
            double x = cepstra[f * K + k];
            s[(f + 1) * K + k] = s[f * K + k] + weight * x;
            q[(f + 1) * K + k] = q[f * K + k] + weight * x * x;
        }
    }
    for (int f = 0; f < count; ++f) {
        // Both windows are half-open and shrink at the ends: frame 0 with a radius of 100 covers
        // frames 0 to 100.
        int a = std::max(0, f - meanRadius), b = std::min(count, f + meanRadius + 1);
        int c = std::max(0, f - spreadRadius), d = std::min(count, f + spreadRadius + 1);
        double weight = w[b] - w[a];
        double spreadWeight = w[d] - w[c];
        for (size_t k = 0; k < K; ++k) {
            double mean = (s[b * K + k] - s[a * K + k]) / weight;
            // Spread about the local mean over the wider window: a stretch of steady sound
            // (music, hum) is not blown up to look like varied speech.
            double sum = s[d * K + k] - s[c * K + k];
            double squares = q[d * K + k] - q[c * K + k];
            // Expands the weighted mean of (x - mean) squared, since the mean comes from a
            // different window than the sums. For values 1 and 3 with weight 1 and mean 2: (10 -
            // 16) / 2 + 4 = 1. The floor guards against constant input and rounding below zero.
            double variance = std::max((squares - 2 * mean * sum) / spreadWeight + mean * mean, 1e-4);
            float& x = cepstra[f * K + k];
            x = static_cast<float>((x - mean) / std::sqrt(variance));
        }
    }
}

std::vector<float> matchFeatures(const std::vector<float>& cepstra, const std::vector<float>& energy, int count,
                                 const std::vector<uint8_t>* segmentStart, const std::vector<uint8_t>* groupStart)
{
    constexpr int kLoudnessReach = 50;
    constexpr float kLoudnessFloor = -4.0f;
    // Weights: the loudness contour and its changes carry the syllable rhythm, which
    // survives a change of voice better than the spectral detail does.
    constexpr float kCepstrumWeight = 1.0f, kLoudnessWeight = 3.0f, kCepstrumDeltaWeight = 1.0f, kLoudnessDeltaWeight = 10.0f;
    constexpr float kWeightSum = kMatchCepstra * (kCepstrumWeight + kCepstrumDeltaWeight) + kLoudnessWeight + kLoudnessDeltaWeight;
    // The square root makes a squared difference count in proportion to its weight. The weights
    // sum to 25 over 14 dimensions, so a cepstral value is scaled by about 0.75 and the loudness
    // delta by about 2.37.
    auto scale = [](float weight) { return std::sqrt(weight * kFeatureDims / kWeightSum); };

    // `group` holds the index of the group's first frame; `first` and `last` bound the segment,
    // both inclusive. A group start also ends a segment, so deltas cross neither.
    std::vector<int> group(count), first(count), last(count);
    for (int f = 0, g = 0; f < count; ++f) {
        if (groupStart && (*groupStart)[f])
            g = f;
        group[f] = g;
    }
    for (int f = 0, begin = 0; f < count; ++f) {
        if ((segmentStart && (*segmentStart)[f]) || (groupStart && (*groupStart)[f]))
            begin = f;
        first[f] = begin;
    }
    for (int f = count - 1, end = count - 1; f >= 0; --f) {
        // Stored before the start test, because a starting frame belongs to its own segment: with
        // 5 frames and a start at 3, frames 4 and 3 get 4, and frames 2 to 0 get 2.
        last[f] = end;
        if ((segmentStart && (*segmentStart)[f]) || (groupStart && (*groupStart)[f]))
            end = f - 1;
    }

    // Loudest frame within reach, not crossing into another group: two passes of a
    // monotonic queue.
    std::vector<float> loudest(count, -1e9f);
    // Holds frame indices with energy falling from front to back, so the front is the loudest
    // within reach. Each frame enters and leaves at most once per pass, keeping the cost linear.
    std::deque<int> window;
    for (int f = 0; f < count; ++f) {
        if (f > 0 && group[f] != group[f - 1])
            window.clear();
        while (!window.empty() && window.front() < f - kLoudnessReach)
            window.pop_front();
        while (!window.empty() && energy[window.back()] <= energy[f])
            window.pop_back();
        window.push_back(f);
        loudest[f] = energy[window.front()];
    }
    // Indices left from the forward pass would be out of order for the backward one.
    window.clear();
    for (int f = count - 1; f >= 0; --f) {
        if (f + 1 < count && group[f] != group[f + 1])
            window.clear();
        while (!window.empty() && window.front() > f + kLoudnessReach)
            window.pop_front();
        while (!window.empty() && energy[window.back()] <= energy[f])
            window.pop_back();
        window.push_back(f);
        // The forward pass covered the frame and those before it, this one the frame and those
        // after; the larger is the peak on both sides.
        loudest[f] = std::max(loudest[f], energy[window.front()]);
    }

    std::vector<float> statics(static_cast<size_t>(count) * kStaticDims);
    for (int f = 0; f < count; ++f) {
        float* o = &statics[static_cast<size_t>(f) * kStaticDims];
        const float* c = &cepstra[static_cast<size_t>(f) * kCepstra];
        std::copy(c, c + kMatchCepstra, o);
        // Zero at the local peak and negative elsewhere: 25 dB below it gives -2.5.
        o[kMatchCepstra] = std::max(kLoudnessFloor, (energy[f] - loudest[f]) / 10.0f);
    }

    std::vector<float> out(static_cast<size_t>(count) * kFeatureDims);
    const float staticScale[2] = {scale(kCepstrumWeight), scale(kLoudnessWeight)};
    const float deltaScale[2] = {scale(kCepstrumDeltaWeight), scale(kLoudnessDeltaWeight)};
    // A separate pass, because deltas read the statics of frames up to two ahead.
    for (int f = 0; f < count; ++f) {
        float* o = &out[static_cast<size_t>(f) * kFeatureDims];
        const float* x = &statics[static_cast<size_t>(f) * kStaticDims];
        for (int k = 0; k < kStaticDims; ++k) {
            int kind = k == kMatchCepstra ? 1 : 0;
            double delta = 0;
            for (int d = 1; d <= 2; ++d) {
                // At a segment edge the edge frame stands in for those beyond it. A steady rise of
                // 1 per frame gives (1 x 2 + 2 x 4) / 10 = 1 mid-segment, but 0.5 on the first
                // frame.
                int ahead = std::min(f + d, last[f]);
                int behind = std::max(f - d, first[f]);
                delta += d * (statics[static_cast<size_t>(ahead) * kStaticDims + k] - statics[static_cast<size_t>(behind) * kStaticDims + k]);
            }
            // Statics fill the first half of the vector and their deltas the second, in the same
            // order.
            o[k] = x[k] * staticScale[kind];
            o[kStaticDims + k] = static_cast<float>(delta / 10.0) * deltaScale[kind];
        }
    }
    return out;
}

} // namespace quillon::align
