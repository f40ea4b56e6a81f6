#pragma once
// The envelope of a recording at every zoom step, computed once: for each step, the
// smallest and largest sample of every column. Any zoom then paints from a table instead
// of from the raw samples. Plain C++ so it can be built on a worker thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillon::editor {

struct SampleRange {
    int16_t low = 0;
    int16_t high = 0;
};

// A moment where speech starts or stops, in milliseconds.
struct SpeechEdge {
    int64_t milliseconds = 0;
    bool onset = true;
};

class WaveformPyramid {
public:
    static constexpr int kSamplesPerMillisecond = 16; // 16 kHz recordings
    // Milliseconds per column of each zoom step; each is a whole multiple of an earlier
    // one, so every step is built from a finer one without re-reading samples.
    static constexpr std::array<int, 10> kZoomSteps {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
    static constexpr int kDefaultZoomStep = 3; // 10 ms per column

    // `samples` are `count` signed 16-bit little-endian values (the WAV's data bytes).
    // Returns an empty pyramid when `cancel` becomes true midway.
    static WaveformPyramid build(const unsigned char* samples, size_t count, const std::atomic<bool>* cancel = nullptr);

    bool empty() const { return m_sampleCount == 0; }
    size_t sampleCount() const { return m_sampleCount; }
    // Whole milliseconds of sound.
    int64_t durationMilliseconds() const { return static_cast<int64_t>(m_sampleCount / kSamplesPerMillisecond); }
    // max(largest sample, |smallest sample|); the vertical scale.
    int32_t magnitude() const { return m_magnitude; }
    // One entry per whole column of the step.
    const std::vector<SampleRange>& level(size_t step) const { return m_levels[step]; }
    const std::vector<SpeechEdge>& speechEdges() const { return m_speechEdges; }

private:
    size_t m_sampleCount = 0;
    int32_t m_magnitude = 0;
    std::array<std::vector<SampleRange>, kZoomSteps.size()> m_levels;
    std::vector<SpeechEdge> m_speechEdges;
};

// Onsets and offsets found in 10 ms peak-to-peak ranges: above a threshold between the
// noise floor and the loud parts, ignoring blips shorter than 100 ms and pauses shorter
// than 150 ms.
std::vector<SpeechEdge> findSpeechEdges(const std::vector<SampleRange>& tenMillisecondColumns);

} // namespace quillon::editor
