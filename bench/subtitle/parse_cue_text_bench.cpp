// Throughput of the cue parser on a result-sized text, and of the SubRip writer.

#include "subtitle/cue_text_parser.h"
#include "subtitle/subrip.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace quillon::subtitle;

namespace {

// At 2500 ms a cue, the last one starts at 249,997,500 ms, or 69:26:37,500: within the range of
// int and the two digits for hours.
constexpr int kCues = 100000;

// Cues shaped like the service's replies: CR LF, GBK text of typical caption length.
std::string makeCueText(bool pairs)
{
    std::string text;
    // The longest cue takes 73 bytes, so 80 for each avoids any reallocation.
    text.reserve(static_cast<size_t>(kCues) * 80);
    char line[128];
    for (int i = 0; i < kCues; ++i) {
        int start = i * 2500;
        int end = start + 2300;
        // In the pair form every seventh cue, beginning with the first, has 3 as its second number
        // and the others 0: "1,3", then "2,0".
        int n = pairs ? std::snprintf(line, sizeof line, "%d,%d\r\n", i + 1, i % 7 == 0 ? 3 : 0)
                      : std::snprintf(line, sizeof line, "%d\r\n", i + 1);
        text.append(line, static_cast<size_t>(n));
        // Cues last 2300 ms with a gap of 200 ms. The second one reads 00:00:02,500 -->
        // 00:00:04,800.
        n = std::snprintf(line, sizeof line, "%02d:%02d:%02d,%03d --> %02d:%02d:%02d,%03d\r\n",
                          start / 3600000, start / 60000 % 60, start / 1000 % 60, start % 1000,
                          end / 3600000, end / 60000 % 60, end / 1000 % 60, end % 1000);
        text.append(line, static_cast<size_t>(n));
        // Eleven GBK characters and a number: 22 to 28 bytes of text.
        for (int k = 0; k < 11; ++k)
            text += "\xD6\xD0";
        text += " " + std::to_string(i) + "\r\n\r\n";
    }
    return text;
}

void parseCueTextBenchmark(benchmark::State& state)
{
    bool pairs = state.range(0) != 0;
    // Built once before the loop, so only parsing is timed. The list is new in each iteration, so
    // its growth is part of the cost.
    std::string text = makeCueText(pairs);
    CueIndexForm form = pairs ? CueIndexForm::Pair : CueIndexForm::Single;
    for (auto _ : state) {
        SubtitleList list;
        parseCueText(text, list, form);
        if (list.size() != kCues)
            state.SkipWithError("wrong cue count");
        // Keeps the compiler from dropping a parse whose result is otherwise hardly used.
        benchmark::DoNotOptimize(list.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["cues"] = kCues;
}
BENCHMARK(parseCueTextBenchmark)->Arg(0)->Arg(1)->ArgName("pairs")->Unit(benchmark::kMillisecond);

void writeSubRipBenchmark(benchmark::State& state)
{
    SubtitleList list;
    parseCueText(makeCueText(false), list);
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/quillon-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::string path = std::string(folder) + "/out.srt";
    for (auto _ : state) {
        // Each iteration writes the same list to the same path, and 0 means success.
        if (writeSubRip(path, list) != 0)
            state.SkipWithError("write failed");
    }
    // The size is the same after each write, so one reading times the iterations gives the total.
    // It has to be taken before the folder is removed.
    auto bytes = std::filesystem::file_size(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    std::filesystem::remove_all(folder);
}
BENCHMARK(writeSubRipBenchmark)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
