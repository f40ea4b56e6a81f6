/*
 * Turns the synthesizer's audio for one line into the feature frames the aligner compares, and
 * packs them for the trip between processes. The audio is read through two filter banks at once,
 * frames far below the line's loudest are called silent, and the frames between the first and last
 * sound are copied out with long silences shrunk to one marker. The per-frame vectors grow in
 * step, so one index means the same frame in all of them. The packing and unpacking functions must
 * agree on field order and sizes.
 */
#include "align/synthetic_speech.h"

#include "align/acoustic_features.h"
#include "align/espeak_voice.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace quillon::align {
namespace {

// Measured from the line's own loudest frame, so the synthesizer's volume does not matter: with a
// peak of 70 dB, frames under 32 dB are silent.
constexpr float kSilenceBelowPeakDb = 38.0f;
constexpr int kShortestPause = 8; // frames; shorter gaps are stop closures, part of the speech

// Both readings: the synthesizer's own voice and the higher one.
const FeatureExtractor& extractorFor(int sampleRate)
{
    // An extractor is built once per sample rate and never removed, so the returned reference
    // stays good after the lock is released. The lock covers only the map, not the use of the
    // extractor.
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<FeatureExtractor>> extractors;
    std::lock_guard lock(mutex);
    auto& slot = extractors[sampleRate];
    if (!slot)
        slot = std::make_unique<FeatureExtractor>(sampleRate, std::vector<double>{1.0, kHigherVoiceBank});
    return *slot;
}

} // namespace

// Nothing to say, or no samples, gives zero frames and an empty error; a failed synthesis gives
// zero frames and its message.
SyntheticLine synthesizeLine(const std::vector<SpeechRun>& runs)
{
    SyntheticLine line;
    if (runs.empty())
        return line;
    SynthesizedAudio audio = synthesizeRuns(runs);
    if (!audio.error.empty()) {
        line.error = audio.error;
        return line;
    }
    if (audio.samples.empty())
        return line;
    const FeatureExtractor& extractor = extractorFor(audio.sampleRate);
    int count = extractor.frameCount(static_cast<int64_t>(audio.samples.size()));
    std::vector<float> cepstra(static_cast<size_t>(count) * kCepstra);
    std::vector<float> higherVoice(static_cast<size_t>(count) * kCepstra);
    std::vector<float> energy(count);
    float* const readings[2] = {cepstra.data(), higherVoice.data()};
    extractor.computeReadings(audio.samples, count, readings, energy.data());

    float peak = *std::max_element(energy.begin(), energy.end());
    std::vector<uint8_t> silent(count);
    for (int f = 0; f < count; ++f)
        silent[f] = energy[f] < peak - kSilenceBelowPeakDb;
    // The loudest frame is never silent, so both trims stop at it at the latest.
    int first = 0;
    while (first < count && silent[first])
        ++first;
    int last = count;
    while (last > first && silent[last - 1])
        --last;

    for (int f = first; f < last;) {
        if (silent[f]) {
            int end = f;
            while (end < last && silent[end])
                ++end;
            // Twenty silent frames become one marker. A gap of five falls through and its first
            // frame is copied as speech; the next pass measures the remaining four, which are
            // again too few, and so on.
            if (end - f >= kShortestPause) {
                line.cepstra.insert(line.cepstra.end(), kCepstra, 0.0f);
                line.higherVoiceCepstra.insert(line.higherVoiceCepstra.end(), kCepstra, 0.0f);
                line.pause.push_back(1);
                // 60 dB under the peak lies below the silence threshold of 38, so a marker's
                // energy still reads as silence.
                line.energy.push_back(peak - 60.0f);
                f = end;
                continue;
            }
        }
        line.cepstra.insert(line.cepstra.end(), &cepstra[static_cast<size_t>(f) * kCepstra],
                            &cepstra[static_cast<size_t>(f + 1) * kCepstra]);
        line.higherVoiceCepstra.insert(line.higherVoiceCepstra.end(), &higherVoice[static_cast<size_t>(f) * kCepstra],
                                  &higherVoice[static_cast<size_t>(f + 1) * kCepstra]);
        line.pause.push_back(0);
        line.energy.push_back(energy[f]);
        ++f;
    }
    line.frames = static_cast<int>(line.pause.size());
    return line;
}

// Only the frame count and the error length are sent, so the vectors must hold exactly what the
// frame count implies. Numbers go out in the machine's own byte order.
std::string serialiseLine(const SyntheticLine& line)
{
    std::string out;
    auto put32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    put32(static_cast<uint32_t>(line.frames));
    put32(static_cast<uint32_t>(line.error.size()));
    out += line.error;
    out.append(reinterpret_cast<const char*>(line.cepstra.data()), line.cepstra.size() * sizeof(float));
    out.append(reinterpret_cast<const char*>(line.pause.data()), line.pause.size());
    out.append(reinterpret_cast<const char*>(line.energy.data()), line.energy.size() * sizeof(float));
    out.append(reinterpret_cast<const char*>(line.higherVoiceCepstra.data()), line.higherVoiceCepstra.size() * sizeof(float));
    return out;
}

bool parseLine(const std::string& bytes, SyntheticLine& line)
{
    if (bytes.size() < 8)
        return false;
    uint32_t frames, errorSize;
    std::memcpy(&frames, bytes.data(), 4);
    std::memcpy(&errorSize, bytes.data() + 4, 4);
    // Each frame takes two cepstra readings and one energy as floats, plus a pause byte. Were
    // kCepstra 12, that would be 25 floats and a byte, 101 bytes a frame. The size must match
    // exactly, and `line` is not touched until it does.
    size_t need = 8 + size_t(errorSize) + size_t(frames) * ((2 * kCepstra + 1) * sizeof(float) + 1);
    if (frames > (1u << 24) || errorSize > 4096 || bytes.size() != need)
        return false;
    line.frames = static_cast<int>(frames);
    line.error.assign(bytes.data() + 8, errorSize);
    const char* at = bytes.data() + 8 + errorSize;
    line.cepstra.resize(size_t(frames) * kCepstra);
    std::memcpy(line.cepstra.data(), at, line.cepstra.size() * sizeof(float));
    at += line.cepstra.size() * sizeof(float);
    line.pause.assign(at, at + frames);
    at += frames;
    // The error text and pause bytes before this point can leave it unaligned for floats, hence
    // the memcpy.
    line.energy.resize(frames);
    std::memcpy(line.energy.data(), at, frames * sizeof(float));
    at += frames * sizeof(float);
    line.higherVoiceCepstra.resize(size_t(frames) * kCepstra);
    std::memcpy(line.higherVoiceCepstra.data(), at, line.higherVoiceCepstra.size() * sizeof(float));
    return true;
}

} // namespace quillon::align
