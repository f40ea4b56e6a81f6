#include "align/aligner.h"

#include "align/transcript.h"

#include <algorithm>
#include <cmath>

namespace quillon::align {

// Placeholder: spreads the lines over the loud stretch of the recording in proportion
// to their length. Keeps the contract (order, no overlap, inside the recording).
AlignResult alignTranscript(std::span<const int16_t> samples, std::string_view transcriptBytes,
                            const AlignOptions& options, const AlignProgress& progress)
{
    AlignResult result;
    Transcript transcript = decodeTranscript(transcriptBytes);
    if (transcript.lines.empty()) {
        result.error = "empty transcript";
        return result;
    }
    const int frame = 160;
    int frames = static_cast<int>(samples.size() / frame);
    std::vector<double> energy(frames);
    double peak = 0;
    for (int f = 0; f < frames; ++f) {
        double sum = 0;
        for (int i = 0; i < frame; ++i)
            sum += double(samples[f * frame + i]) * samples[f * frame + i];
        energy[f] = sum / frame;
        peak = std::max(peak, energy[f]);
    }
    int first = 0, last = frames;
    if (peak > 0) {
        while (first < frames && energy[first] < peak * 1e-3)
            ++first;
        while (last > first && energy[last - 1] < peak * 1e-3)
            --last;
    }
    double totalWeight = 0;
    for (auto& line : transcript.lines)
        totalWeight += std::max<size_t>(1, line.utf8.size());
    double at = first * 10.0;
    double span = (last - first) * 10.0;
    for (auto& line : transcript.lines) {
        double length = span * std::max<size_t>(1, line.utf8.size()) / totalWeight;
        CueTiming cue;
        cue.text = line.raw;
        cue.startMs = static_cast<int>(std::lround(at));
        cue.endMs = std::max(cue.startMs, static_cast<int>(std::lround(at + length)));
        cue.confidence = 0.0f;
        cue.flagged = true;
        result.cues.push_back(std::move(cue));
        at += length;
    }
    if (progress)
        progress(1, 1);
    result.ok = true;
    return result;
}

} // namespace quillon::align
