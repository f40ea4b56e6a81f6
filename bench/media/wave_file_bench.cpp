// Loading and scanning one hour of 16 kHz mono audio, as the job and the gain check do.
#include "media/measure_gain.h"
#include "media/wave_file.h"
#include "platform/temp_folder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

namespace {

using namespace quillon;

constexpr int kSeconds = 3600;
constexpr int kRate = 16000;

// One file for the whole run, written once and then read from the page cache.
struct HourFile {
    // Must stay declared before path, whose initialiser calls it; members are initialised in
    // declaration order.
    platform::TempFolder folder{"quillon-bench"};
    std::string path = folder.filePath("hour.wav");

    HourFile()
    {
        // 3600 * 16000 * 2 = 115,200,000 bytes of samples, which with the 44-byte header makes the
        // whole file.
        const uint32_t dataSize = kSeconds * kRate * 2;
        std::vector<unsigned char> header(44);
        auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) header[at + i] = (v >> (8 * i)) & 0xFF; };
        auto put16 = [&](size_t at, uint16_t v) { header[at] = v & 0xFF; header[at + 1] = v >> 8; };
        std::copy_n("RIFF", 4, header.begin());
        // The RIFF size leaves out the eight bytes of its own tag and size field, hence 36 rather
        // than 44.
        put32(4, 36 + dataSize);
        std::copy_n("WAVEfmt ", 8, header.begin() + 8);
        put32(16, 16);
        put16(20, 1);
        put16(22, 1);
        put32(24, kRate);
        put32(28, kRate * 2);
        put16(32, 2);
        put16(34, 16);
        std::copy_n("data", 4, header.begin() + 36);
        put32(40, dataSize);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), 44);
        std::vector<int16_t> second(kRate);
        for (int s = 0; s < kSeconds; ++s) {
            // The phase runs on from the sample's place in the whole hour, so the tone has no jump
            // where one buffer ends and the next begins.
            for (int i = 0; i < kRate; ++i)
                second[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * (s * kRate + i) / kRate));
            out.write(reinterpret_cast<const char*>(second.data()), kRate * 2);
        }
    }
};

HourFile& hourFile()
{
    // Built on the first call and then shared. Each benchmark calls this before its timed loop, so
    // writing the hour is not measured.
    static HourFile file;
    return file;
}

void BM_LoadHourOfAudio(benchmark::State& state)
{
    const std::string& path = hourFile().path;
    media::WaveFile warm;
    // An untimed load first, so that the first timed pass finds the file in the page cache as the
    // later ones do.
    warm.load(path);
    for (auto _ : state) {
        media::WaveFile wave;
        if (!wave.load(path))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(wave.buffer());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t(kSeconds) * kRate * 2 + 44));
}
BENCHMARK(BM_LoadHourOfAudio)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times the whole path from file name to gain, file access included. The tone peaks at 12000 of
// 32767, and a result without a gain counts as an error.
void BM_MeasureGainOverHour(benchmark::State& state)
{
    const std::string& path = hourFile().path;
    for (auto _ : state) {
        auto gain = media::MeasureGain(path);
        if (!gain)
            state.SkipWithError("expected a gain for quiet material");
        benchmark::DoNotOptimize(gain);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t(kSeconds) * kRate * 2 + 44));
}
BENCHMARK(BM_MeasureGainOverHour)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeakScanOfLoadedHour(benchmark::State& state)
{
    media::WaveFile wave;
    // Loaded once outside the loop, so only the scan over memory is timed; the byte count below
    // therefore leaves out the header.
    wave.load(hourFile().path);
    for (auto _ : state)
        benchmark::DoNotOptimize(media::peakLevel(wave));
    state.SetBytesProcessed(state.iterations() * int64_t(wave.dataSize()));
}
BENCHMARK(BM_PeakScanOfLoadedHour)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
