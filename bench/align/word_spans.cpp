// Where each word of a clip is said, found by forced alignment with the aligner's acoustic
// model: the corpus builder uses it to make slow readers out of real recordings (pauses put
// in at word boundaries). Mandarin is given as the syllables espeak-ng reads, spelled in the
// model's phones, one per Han character.
//
//   align_word_spans CLIP.wav TEXT
//
// Prints one line per word found: START_MS END_MS WORD (times from the clip's first sample).
// Exits 1 when the words cannot be fitted to the clip.
#include "align/acoustic_model.h"
#include "align/edge_words.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace quillon::align;

namespace {

// The samples of a 16 kHz mono 16-bit WAV (the corpus builder writes only those).
bool readWave(const std::string& path, std::vector<int16_t>& samples)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            size = static_cast<uint32_t>(std::min<size_t>(size, bytes.size() - at - 8));
            samples.resize(size / 2);
            std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: align_word_spans CLIP.wav TEXT\n");
        return 2;
    }
    std::vector<int16_t> samples;
    if (!readWave(argv[1], samples)) {
        std::fprintf(stderr, "align_word_spans: cannot read %s\n", argv[1]);
        return 2;
    }
    std::string error;
    auto model = AcousticModel::load("", error);
    if (!model) {
        std::fprintf(stderr, "align_word_spans: %s\n", error.c_str());
        return 2;
    }
    const std::vector<std::vector<std::string>> words = spokenLineWords(*model, {argv[2]}, SpokenLines::All);
    if (words.empty() || words[0].empty()) {
        std::fprintf(stderr, "align_word_spans: no words to align in '%s'\n", argv[2]);
        return 1;
    }
    WordAligner aligner(*model);
    std::vector<WordSpan> spans;
    if (!aligner.ready() || !aligner.align(samples, {}, words[0], spans) || spans.size() != words[0].size()) {
        std::fprintf(stderr, "align_word_spans: the words do not fit %s\n", argv[1]);
        return 1;
    }
    for (const WordSpan& span : spans)
        std::printf("%d %d %s\n", span.startMs, span.endMs, span.word.c_str());
    return 0;
}
