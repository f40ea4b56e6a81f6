#pragma once
// The offline aligner: finds when each transcript line is spoken in a recording.
// No Qt, no network. Used by varnokd (which runs it for uploads) and quillon-align.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::align {

enum class Language { Auto, Mandarin, English };

struct AlignOptions {
    Language language = Language::Auto;
    int threads = 0;            // synthesis worker processes and feature threads; 0 = one per processor
    // The synthesis worker program; empty: "quillon-align-worker" beside the running
    // executable, else synthesis runs inside this process (serialised).
    std::string workerProgram;
    // Cue edges are moved to where the first and last words of each line are spoken, found
    // with a human-trained acoustic model of English (pocketsphinx-en-us). Empty: the
    // system's copy. When the model cannot be loaded the edges the search found stand and
    // AlignResult::notice says why.
    std::string acousticModelFolder;
    bool useAcousticModel = true;
};

// One non-empty transcript line and where it was found.
struct CueTiming {
    std::string text;           // the line as it stands in the transcript, in its own encoding
    int startMs = 0;
    int endMs = 0;
    float confidence = 0.0f;    // 0..1
    bool flagged = false;       // the aligner is not sure of this cue
};

struct AlignResult {
    bool ok = false;
    std::string error;          // what went wrong when !ok ("empty transcript", ...)
    std::vector<CueTiming> cues; // one per non-empty line, transcript order
    bool speechFound = false;   // false: the recording held no speech and every cue is flagged
    // Stretches of speech (>= 1 s) that no line claimed, in milliseconds.
    std::vector<std::pair<int, int>> unclaimedSpeech;
    std::string notice;         // something the user may want to know (the acoustic model was missing)
};

// Called now and then, on the calling thread, with (done, total) work units; return false
// to cancel (the result is then !ok with error "cancelled").
using AlignProgress = std::function<bool(int done, int total)>;

// samples: 16-bit PCM, 16 kHz, mono. transcript: raw bytes, UTF-8 (with or without BOM)
// or GBK, detected; lines end in LF or CR LF.
AlignResult alignTranscript(std::span<const int16_t> samples, std::string_view transcript,
                            const AlignOptions& options = {}, const AlignProgress& progress = {});

// The same for a recording too long to hold in memory: `read` fills `out` with the samples
// from `offset` on and returns how many it wrote (fewer only at the end). It is called from
// one thread at a time, though not always the caller's.
using SampleReader = std::function<size_t(int64_t offset, std::span<int16_t> out)>;
// A reader of samples held in memory; `samples` must outlive it.
SampleReader readerOver(std::span<const int16_t> samples);
// The 16 kHz samples from `fromMs` to `toMs`, cut to the recording's `sampleCount`.
std::vector<int16_t> readStretch(const SampleReader& read, int64_t sampleCount, int fromMs, int toMs);
AlignResult alignTranscript(int64_t sampleCount, const SampleReader& read, std::string_view transcript,
                            const AlignOptions& options = {}, const AlignProgress& progress = {});

} // namespace quillon::align
