/*
 * Turns raw samples into columns of lowest and highest values and derives speech edges from them.
 * build fills the 1 ms step from the samples, on up to four threads, and combine then folds
 * finished steps into coarser ones as kSourceStep directs. findSpeechEdges runs last, on the 10 ms
 * step. The workers write to separate column ranges and separate low and high slots, so they need
 * no lock.
 */
#include "gui/editor/waveform_pyramid.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace quillon::editor {

namespace {

// Which finer step each step is made from.
constexpr std::array<int, WaveformPyramid::kZoomSteps.size()> kSourceStep {-1, 0, 0, 2, 3, 3, 5, 6, 6, 8};

void buildFinest(const unsigned char* samples, size_t firstColumn, size_t endColumn, SampleRange* out,
                 int32_t& low, int32_t& high, const std::atomic<bool>* cancel)
{
    constexpr size_t n = WaveformPyramid::kSamplesPerMillisecond;
    int32_t lo = 0;
    int32_t hi = 0;
    for (size_t column = firstColumn; column < endColumn; ++column) {
        // Polled once per 65536 columns, about a minute of sound. On cancel low and high stay
        // unwritten, and build tests the flag again after the join, so the half-filled table is
        // discarded.
        if (cancel && (column & 0xFFFF) == 0 && cancel->load(std::memory_order_relaxed))
            return;
        const unsigned char* p = samples + column * n * 2;
        int16_t cmin = INT16_MAX;
        int16_t cmax = INT16_MIN;
        for (size_t i = 0; i < n; ++i) {
            auto s = static_cast<int16_t>(static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
            cmin = std::min(cmin, s);
            cmax = std::max(cmax, s);
        }
        out[column] = SampleRange{cmin, cmax};
        lo = std::min<int32_t>(lo, cmin);
        hi = std::max<int32_t>(hi, cmax);
    }
    low = lo;
    high = hi;
}

std::vector<SampleRange> combine(const std::vector<SampleRange>& finer, size_t factor)
{
    // Only full groups make a column: 1003 columns folded by 5 give 200, and the last 3 are
    // dropped.
    std::vector<SampleRange> out(finer.size() / factor);
    for (size_t c = 0; c < out.size(); ++c) {
        SampleRange r = finer[c * factor];
        for (size_t k = 1; k < factor; ++k) {
            r.low = std::min(r.low, finer[c * factor + k].low);
            r.high = std::max(r.high, finer[c * factor + k].high);
        }
        out[c] = r;
    }
    return out;
}

} // namespace

WaveformPyramid WaveformPyramid::build(const unsigned char* samples, size_t count, const std::atomic<bool>* cancel)
{
    WaveformPyramid p;
    size_t columns = count / kSamplesPerMillisecond;
    if (columns == 0)
        return p;
    std::vector<SampleRange> finest(columns);
    // Long recordings are split over a few threads: the finest step reads every sample.
    size_t threads = columns < 600000 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::vector<int32_t> lows(threads, 0), highs(threads, 0);
    std::vector<std::thread> workers;
    size_t share = (columns + threads - 1) / threads;
    for (size_t t = 0; t < threads; ++t) {
        size_t first = t * share;
        size_t end = std::min(columns, first + share);
        auto job = [&, t, first, end] { buildFinest(samples, first, end, finest.data(), lows[t], highs[t], cancel); };
        if (t + 1 == threads)
            job();
        else
            workers.emplace_back(job);
    }
    for (auto& w : workers)
        w.join();
    if (cancel && cancel->load())
        return WaveformPyramid{};
    int32_t low = *std::min_element(lows.begin(), lows.end());
    int32_t high = *std::max_element(highs.begin(), highs.end());
    p.m_magnitude = std::max(high, std::abs(low));
    p.m_levels[0] = std::move(finest);
    // Starts at 1 because the finest step has no source, marked -1. A source has a lower index
    // than its step, so it is complete by now: step 5 (50 ms) folds step 3 (10 ms) by a factor of
    // 5.
    for (size_t step = 1; step < kZoomSteps.size(); ++step) {
        size_t source = static_cast<size_t>(kSourceStep[step]);
        p.m_levels[step] = combine(p.m_levels[source], static_cast<size_t>(kZoomSteps[step] / kZoomSteps[source]));
    }
    p.m_sampleCount = count;
    p.m_speechEdges = findSpeechEdges(p.m_levels[kDefaultZoomStep]);
    return p;
}

std::vector<SpeechEdge> findSpeechEdges(const std::vector<SampleRange>& columns)
{
    std::vector<SpeechEdge> edges;
    if (columns.size() < 2)
        return edges;
    std::vector<int32_t> spread(columns.size());
    for (size_t i = 0; i < columns.size(); ++i)
        spread[i] = int32_t{columns[i].high} - columns[i].low;
    std::vector<int32_t> sorted = spread;
    // nth_element only partly orders the copy, which is enough for the one rank asked for and
    // leaves it usable for the next call. With 1001 columns, q 0.1 reads rank 100.
    auto at = [&](double q) {
        auto k = static_cast<size_t>(q * static_cast<double>(sorted.size() - 1));
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k), sorted.end());
        return sorted[k];
    };
    int32_t floor = at(0.1);
    // Speech may fill only a sliver of a long recording: the loudest half-percent,
    // halved, still stands for it then.
    int32_t loud = std::max(at(0.95), at(0.995) / 2);
    if (loud - floor < 64)
        return edges; // silence or steady noise: nothing to snap to
    // With a floor of 100 and a loud value of 700 the threshold is 200.
    int32_t threshold = floor + (loud - floor) / 6;

    constexpr size_t kMinSpeech = 10; // columns of 10 ms
    constexpr size_t kMinPause = 15;
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < spread.size();) {
        if (spread[i] <= threshold) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < spread.size() && spread[i] > threshold)
            ++i;
        // Runs less than 15 columns apart are joined before the length test below, so two 60 ms
        // bursts with 50 ms between them count as one run of 170 ms and are kept.
        if (!runs.empty() && start - runs.back().second < kMinPause)
            runs.back().second = i;
        else
            runs.emplace_back(start, i);
    }
    for (auto [start, end] : runs) {
        if (end - start < kMinSpeech)
            continue;
        edges.push_back({static_cast<int64_t>(start) * 10, true});
        edges.push_back({static_cast<int64_t>(end) * 10, false});
    }
    return edges;
}

} // namespace quillon::editor
