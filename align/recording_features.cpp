/*
 * Turns a recording into per-frame features and speech likelihoods. Worker threads claim
 * fixed-size blocks of frames from a shared counter, read their samples one thread at a time, and
 * compute cepstra and energy in parallel into separate slices of two shared arrays. Once the
 * threads are joined, the steps that take the whole file at once run on the calling thread.
 */
#include "align/recording_features.h"

#include "align/acoustic_features.h"
#include "align/voice_activity.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace quillon::align {
namespace {

constexpr int kSampleRate = 16000;
constexpr int kFeatureBlockFrames = 3000;     // frames per unit of parallel feature work
constexpr int kRealNormaliseRadius = 500;     // frames: channel and speaker may change over a file
constexpr int kRealSpreadRadius = 6000;       // frames: the spread is judged over a minute
constexpr int kDipFillReach = 12;             // frames

} // namespace

int featureBlocks(int64_t sampleCount)
{
    FeatureExtractor extractor(kSampleRate);
    // Rounds up as extractRecording does, so a progress total taken from here matches its blocks:
    // 3001 frames make 2.
    return (extractor.frameCount(sampleCount) + kFeatureBlockFrames - 1) / kFeatureBlockFrames;
}

Extraction extractRecording(int64_t sampleCount, const SampleReader& read, int threads, Recording& recording,
                      const std::function<bool(int)>& onBlock)
{
    FeatureExtractor extractor(kSampleRate);
    const int frames = extractor.frameCount(sampleCount);
    recording.frames = frames;
    std::vector<float> cepstra(static_cast<size_t>(frames) * kCepstra);
    std::vector<float> energy(frames);

    const int blocks = (frames + kFeatureBlockFrames - 1) / kFeatureBlockFrames;
    std::atomic<int> next{0};
    std::atomic<int> finished{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> stopped{false};
    std::mutex readMutex;
    auto work = [&](bool caller) {
        std::vector<int16_t> buffer;
        for (;;) {
            int block = next++;
            if (block >= blocks || failed || stopped)
                return;
            int first = block * kFeatureBlockFrames;
            int count = std::min(kFeatureBlockFrames, frames - first);
            int64_t offset = static_cast<int64_t>(first) * extractor.hop();
            // The window of a block's last frame reaches past its hop, so one window more than the
            // hops is read, cut at the recording's end.
            int64_t want = std::min<int64_t>(sampleCount - offset,
                                             static_cast<int64_t>(count) * extractor.hop() + extractor.window());
            buffer.resize(static_cast<size_t>(want));
            size_t got;
            {
                std::lock_guard lock(readMutex);
                got = read(offset, buffer);
            }
            // The request never runs past the recording's end, so a read that comes back short
            // fails the whole extraction.
            if (got < buffer.size() && offset + static_cast<int64_t>(got) < sampleCount) {
                failed = true;
                return;
            }
            buffer.resize(got);
            extractor.compute(buffer, count, &cepstra[static_cast<size_t>(first) * kCepstra], &energy[first], true);
            ++finished;
            if (caller && !onBlock(finished))
                stopped = true;
        }
    };
    std::vector<std::jthread> pool;
    // Counts from 1 because the calling thread is itself a worker.
    for (int i = 1; i < std::min(threads, blocks); ++i)
        pool.emplace_back(work, false);
    work(true);
    for (auto& thread : pool)
        thread.join();
    if (failed)
        return Extraction::ReadFailed;
    if (stopped)
        return Extraction::Stopped;

    // Speech is judged on the cepstra before they are normalised, and the normalisation then takes
    // that likelihood as its input, so this order matters.
    recording.speech = speechLikelihood(energy, cepstra);
    recording.loudness = loudnessLikelihood(energy);
    recording.speechFilled = fillShortDips(recording.speech, kDipFillReach);
    normaliseCepstra(cepstra, frames, recording.speech, kRealNormaliseRadius, kRealSpreadRadius);
    recording.features = matchFeatures(cepstra, energy, frames);
    return Extraction::Done;
}

} // namespace quillon::align
