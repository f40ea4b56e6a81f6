#pragma once
// Monotonic alignment of recording frames to synthetic states inside a band of allowed
// states per frame. States are synthetic speech frames and "free" states (pauses inside a
// line, the gap between lines) that take any number of frames at a cost depending only on
// how speech-like the frame is. A line may also be passed over entirely (jump between the
// gaps around it), which is how lines that were never spoken drop out.

#include <cstdint>
#include <vector>

namespace quillon::align {

struct SearchCosts {
    float nonSpeech = 1.0f;    // added to a speech state per unit of (1 - speech likelihood)
    float freeSilence = 0.25f; // free state on a silent frame
    // Free state on a speech frame (speech no line claims). Dearer than a poor match: a voice
    // unlike the synthetic one still says the line, so its speech should not fall between lines.
    float freeSpeech = 1.6f;
    float pauseExtra = 0.05f;  // a pause inside a line costs a little more than the gap between lines
    float stay = 0.15f;        // repeating a speech state
    float skip = 0.5f;         // passing over a speech state
    // A speaker may pause between any two words, where the synthetic voice did not: a speech
    // state may hold a quiet frame at the price of a pause plus this much (negative: never).
    float pauseAnywhere = 0.1f;
    float excluded = 4.0f;     // added to a state on a frame an exclusion covers
};

// A stretch of frames a range of states may hold only at a high price: speech the acoustic
// model showed not to be that line's.
struct Exclusion {
    int firstFrame = 0;
    int lastFrame = 0;   // inclusive
    int firstState = 0;
    int lastState = 0;   // inclusive
};

struct SearchModel {
    int frames = 0;                 // recording frames
    const float* real = nullptr;    // frames x dims
    const float* speech = nullptr;  // frames, likelihood in [0, 1]
    // The same with short dips filled (stop closures, breaths between words): a speech state
    // pays for silence only when the silence lasts.
    const float* speechFilled = nullptr;
    int dims = 0;
    int states = 0;
    const float* synthetic = nullptr;        // states x dims (ignored for free states)
    // A second reading of the synthetic states as a higher voice would say them, or null: a
    // frame matches a state by the closer of the two, so neither vocal tract decides alone.
    const float* higherVoiceSynthetic = nullptr;
    const uint8_t* freeState = nullptr;      // states: 0 speech, 1 gap between lines, 2 pause in a line
    const int32_t* jumpFrom = nullptr;       // states: earlier state that may jump here, or -1
    const float* jumpCost = nullptr;         // states
    const std::vector<Exclusion>* exclusions = nullptr;
};

// Allowed states per frame, inclusive. Must contain state 0 at frame 0 and the last state
// at the last frame.
struct Band {
    std::vector<int32_t> low;
    std::vector<int32_t> high;
};

struct SearchResult {
    bool ok = false;
    std::vector<int32_t> stateOfFrame;
    std::vector<float> localCost;   // per frame, the local cost on the path
};

SearchResult searchPath(const SearchModel& model, const Band& band, const SearchCosts& costs);

} // namespace quillon::align
