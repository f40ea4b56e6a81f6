// How well the aligner's features tell lines apart, apart from the search: for every spoken
// line of a corpus case, the banded match cost of its synthetic speech against its own
// stretch of the recording and against the stretches of other lines.
//
//   align_feature_probe CORPUS_DIR CASE [CASE...]
//
// Prints per case the share of lines whose own stretch matches best and the mean margin.
#include "align/acoustic_features.h"
#include "align/speech_plan.h"
#include "align/synthetic_speech.h"
#include "align/voice_activity.h"

#include <cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using namespace quillon::align;

namespace {

// A file that cannot be opened gives an empty string, which main catches through the WAV size
// check or the failed JSON parse.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

float distance(const float* a, const float* b)
{
    float sum = 0;
    for (int i = 0; i < kFeatureDims; ++i) {
        float d = a[i] - b[i];
        sum += d * d;
    }
    // Dividing by the number of dimensions makes this a root mean square difference, so its scale
    // does not grow with kFeatureDims.
    return std::sqrt(sum / kFeatureDims);
}

// Mean cost of the best monotonic path from (0,0) to (T-1,S-1) with steps stay/+1/+2; a frame
// matches a state by the closer of its two readings, as in the search.
double matchCost(const float* real, int T, const float* synth, const float* higher, int S)
{
    // Infinity marks states no path has reached. Since a frame advances at most two states, T
    // frames reach at most state 2T-2: three frames can finish five states, while six would leave
    // the result infinite.
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> prev(S, inf), cur(S, inf);
    for (int t = 0; t < T; ++t) {
        for (int j = 0; j < S; ++j) {
            // The first frame must sit on state 0. After that, staying on a state costs 0.04,
            // moving on by one is free and skipping one costs 0.2, so paths near one state per
            // frame are favoured.
            double best = t == 0 ? (j == 0 ? 0.0 : inf) : prev[j] + 0.04;
            if (t > 0 && j >= 1)
                best = std::min(best, prev[j - 1]);
            if (t > 0 && j >= 2)
                best = std::min(best, prev[j - 2] + 0.2);
            const float* frame = real + size_t(t) * kFeatureDims;
            cur[j] = best + std::min(distance(frame, synth + size_t(j) * kFeatureDims),
                                     distance(frame, higher + size_t(j) * kFeatureDims));
        }
        // Only the previous row is needed, so two buffers take turns; every entry of cur is
        // rewritten on the next frame.
        std::swap(prev, cur);
    }
    // The path must end on the last state. Dividing by the frame count lets stretches of different
    // length be compared.
    return prev[S - 1] / T;
}

} // namespace

// Each case is handled in full before the next: recording features, synthetic features for its
// lines, then the comparison. An unreadable case ends the run with 1, without the overall row;
// wrong usage gives 2.
int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: align_feature_probe CORPUS_DIR CASE [CASE...]\n");
        return 2;
    }
    std::string dir = argv[1];
    int allLines = 0, allBest = 0;
    double allMargin = 0;
    for (int c = 2; c < argc; ++c) {
        std::string name = argv[c];
        std::string wav = readFile(dir + "/" + name + ".wav");
        cJSON* truth = cJSON_Parse(readFile(dir + "/" + name + ".json").c_str());
        if (wav.size() < 44 || !truth) {
            std::fprintf(stderr, "cannot read case %s\n", name.c_str());
            return 1;
        }
        // The audio is taken to start right after a 44-byte header, and the format fields are not
        // read, so cases must be 16 kHz mono 16-bit WAVs with that plain layout.
        std::vector<int16_t> samples((wav.size() - 44) / 2);
        std::memcpy(samples.data(), wav.data() + 44, samples.size() * 2);

        FeatureExtractor extractor(16000);
        int frames = extractor.frameCount(static_cast<int64_t>(samples.size()));
        std::vector<float> cepstra(size_t(frames) * kCepstra), energy(frames);
        extractor.compute(samples, frames, cepstra.data(), energy.data());
        // Must run before normaliseCepstra, because the speech test measures spectral change on
        // cepstra that are not normalised. Its result then goes into that normalisation.
        std::vector<float> speech = speechLikelihood(energy, cepstra);
        normaliseCepstra(cepstra, frames, speech, 500, 6000);
        std::vector<float> real = matchFeatures(cepstra, energy, frames);

        struct Line {
            int first, last;
            std::vector<float> synth, higher;
            int states;
        };
        std::vector<Line> lines;
        std::vector<float> synthCepstra, higherCepstra;
        std::vector<int> lineFrames;
        std::vector<float> keptEnergy;
        cJSON* item;
        cJSON_ArrayForEach(item, cJSON_GetObjectItem(truth, "lines"))
        {
            cJSON* start = cJSON_GetObjectItem(item, "start_ms");
            // Lines without a numeric start are left out entirely, so later indexes count only the
            // timed lines.
            if (!cJSON_IsNumber(start))
                continue;
            // Times become 10 ms frames, rounded down: 1234 ms is frame 123.
            int s = start->valueint / 10, e = cJSON_GetObjectItem(item, "end_ms")->valueint / 10;
            SyntheticLine line = synthesizeLine(planSpeech(cJSON_GetObjectItem(item, "text")->valuestring, Language::Auto));
            std::vector<float> kept;
            for (int f = 0; f < line.frames; ++f) {
                // Pause frames are dropped from both voices and from the energy together, so index
                // f means the same moment in all three arrays.
                if (!line.pause[f]) {
                    kept.insert(kept.end(), &line.cepstra[size_t(f) * kCepstra], &line.cepstra[size_t(f + 1) * kCepstra]);
                    higherCepstra.insert(higherCepstra.end(), &line.higherVoiceCepstra[size_t(f) * kCepstra],
                                         &line.higherVoiceCepstra[size_t(f + 1) * kCepstra]);
                    keptEnergy.push_back(line.energy[f]);
                }
            }
            // The end is held to the last frame of the recording, since the stretch is read
            // inclusively. The feature vectors stay empty until the synthetic speech of the whole
            // case has been normalised.
            lines.push_back({s, std::min(e, frames - 1), {}, {}, 0});
            lineFrames.push_back(static_cast<int>(kept.size() / kCepstra));
            synthCepstra.insert(synthCepstra.end(), kept.begin(), kept.end());
        }
        int total = static_cast<int>(synthCepstra.size() / kCepstra);
        // Every remaining synthetic frame gets equal weight, as the pauses are already gone.
        std::vector<float> ones(total, 1.0f);
        normaliseCepstra(synthCepstra, total, ones, 3000, 3000);
        normaliseCepstra(higherCepstra, total, ones, 3000, 3000);
        // Counts frames through the joined arrays to cut them back into lines. With lines of 120
        // and 80 frames, the second takes frames 120 to 199.
        size_t at = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            std::vector<float> part(synthCepstra.begin() + at * kCepstra, synthCepstra.begin() + (at + lineFrames[i]) * kCepstra);
            std::vector<float> higherPart(higherCepstra.begin() + at * kCepstra,
                                          higherCepstra.begin() + (at + lineFrames[i]) * kCepstra);
            std::vector<float> partEnergy(keptEnergy.begin() + at, keptEnergy.begin() + at + lineFrames[i]);
            lines[i].synth = matchFeatures(part, partEnergy, lineFrames[i]);
            lines[i].higher = matchFeatures(higherPart, partEnergy, lineFrames[i]);
            lines[i].states = lineFrames[i];
            at += lineFrames[i];
        }

        int best = 0;
        double margin = 0;
        const int n = static_cast<int>(lines.size());
        for (int i = 0; i < n; ++i) {
            // Keeps the synthetic speech of line i fixed and varies only the stretch of the
            // recording it is matched against.
            auto cost = [&](int stretch) {
                const Line& r = lines[stretch];
                return matchCost(&real[size_t(r.first) * kFeatureDims], r.last - r.first + 1, lines[i].synth.data(), lines[i].higher.data(),
                                 lines[i].states);
            };
            double own = cost(i);
            double rival = std::numeric_limits<double>::infinity();
            for (int k : {i - 1, i + 1, (i + n / 3) % n, (i + 2 * n / 3) % n}) {
                if (k >= 0 && k < n && k != i)
                    rival = std::min(rival, cost(k));
            }
            // Only a strictly cheaper own stretch counts, so a tie is not a win.
            best += own < rival;
            // Positive when the own stretch is cheaper than the best rival, negative when a rival
            // wins.
            margin += rival - own;
        }
        std::printf("%-20s lines %4d own best %5.1f%%  mean margin %.3f\n", name.c_str(), n, 100.0 * best / std::max(1, n),
                    margin / std::max(1, n));
        // The totals are sums over lines, so a case with many lines weighs more in the overall row
        // than a short one.
        allLines += n;
        allBest += best;
        allMargin += margin;
        cJSON_Delete(truth);
    }
    std::printf("%-20s lines %4d own best %5.1f%%  mean margin %.3f\n", "overall", allLines, 100.0 * allBest / std::max(1, allLines),
                allMargin / std::max(1, allLines));
    return 0;
}
