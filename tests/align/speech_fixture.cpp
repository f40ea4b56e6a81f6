/*
 * Makes test recordings by running flite, espeak-ng and sox, and joins the results into one 16 kHz
 * buffer along with the time at which each line starts and ends. makeRecording appends samples in
 * line order and reads those times off the buffer's length, so they fit the sound only because
 * speak first cuts the quiet around voices and recordings. A tool that fails marks the running
 * test as failed and leaves an empty piece, and the building goes on. A noise bed, if wanted, is
 * mixed into the finished samples afterwards.
 */
#include "speech_fixture.h"

#include "platform/process.h"
#include "support/wave_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quillon::align::test {

bool testdataInstalled()
{
    // One card file stands for the whole data set.
    return std::filesystem::exists(kTestdataFolder + "cards/001.wav");
}
namespace {

constexpr int kRate = 16000;

std::vector<int16_t> readRaw(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The division drops an odd last byte, and a file that cannot be opened gives no samples.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

bool run(const std::string& program, const std::vector<std::string>& arguments)
{
    platform::ProcessResult result = platform::runProcess(program, arguments);
    // The failure is not fatal, so callers must look at the result before they read the tool's
    // output file.
    if (!result.succeeded())
        ADD_FAILURE() << result.describe(program) << "\n" << result.output;
    return result.succeeded();
}

double frameDb(const std::vector<int16_t>& samples, size_t from, size_t count)
{
    double sum = 0;
    for (size_t k = from; k < from + count; ++k)
        sum += double(samples[k]) * samples[k];
    // The added 1.0 keeps the logarithm finite: a frame of zeros gives 0 dB. The count must not be
    // zero.
    return 10.0 * std::log10(sum / count + 1.0);
}

// A person's recording cut to its speech: 10 ms frames clearly over the recording's own
// floor (room noise, breaths), the first and last loud run of 50 ms, widened while the
// energy stays above the floor.
std::vector<int16_t> trimRecorded(const std::vector<int16_t>& samples)
{
    const size_t hop = kRate / 100;
    std::vector<double> db;
    for (size_t i = 0; i + hop <= samples.size(); i += hop)
        db.push_back(frameDb(samples, i, hop));
    // Under 100 ms there is too little to measure a floor from, and the search below needs at
    // least five frames for db.size() - 5 not to wrap.
    if (db.size() < 10)
        return samples;
    std::vector<double> sorted = db;
    std::sort(sorted.begin(), sorted.end());
    const double floor = sorted[sorted.size() / 10], peak = sorted[sorted.size() * 99 / 100];
    // With a floor of 20 dB and a peak of 70, loud is 20 + max(10, 15) = 35 and soft is 26.
    const double loud = floor + std::max(10.0, 0.3 * (peak - floor)), soft = floor + 6.0;
    auto loudRun = [&](size_t i) {
        for (size_t k = i; k < i + 5; ++k)
            if (db[k] < loud)
                return false;
        return true;
    };
    // Both ends are start positions of a five-frame run, so the last one that can be tested is
    // five frames before the end.
    size_t first = 0, last = db.size() - 5;
    while (first < last && !loudRun(first))
        ++first;
    while (last > first && !loudRun(last))
        --last;
    // From the start of the last loud run to its final frame.
    last += 4;
    // Quiet onsets are taken back in for at most 150 ms, and fading ends below for at most 250 ms,
    // so a raised floor cannot pull in the whole recording.
    for (int back = 0; first > 0 && db[first - 1] >= soft && back < 15; ++back)
        --first;
    for (int on = 0; last + 1 < db.size() && db[last + 1] >= soft && on < 25; ++on)
        ++last;
    std::vector<int16_t> speech(samples.begin() + first * hop, samples.begin() + std::min(samples.size(), (last + 1) * hop));
    // Peak at -3 dB full scale, as a mastered soundtrack would have it.
    int peakSample = 1;
    for (int16_t x : speech)
        peakSample = std::max(peakSample, std::abs(int(x)));
    // The peak starts at 1, so a recording of zeros does not divide by zero. 0.708 is -3 dB as a
    // factor.
    const double gain = 0.708 * 32767.0 / peakSample;
    for (int16_t& x : speech)
        x = static_cast<int16_t>(std::clamp(std::lround(x * gain), -32768L, 32767L));
    return speech;
}

// One piece spoken and converted to 16 kHz, trimmed to where its speech is.
std::vector<int16_t> speak(const std::string& piece, const std::string& folder, int serial)
{
    std::string wav = folder + "/piece" + std::to_string(serial) + ".wav";
    std::string raw = folder + "/piece" + std::to_string(serial) + ".raw";
    std::string text = piece.substr(3);
    // "gap:0.25" gives 4000 zero samples. It returns before any trimming, which would have no
    // speech to go by.
    if (piece.rfind("gap:", 0) == 0)
        return std::vector<int16_t>(static_cast<size_t>(std::stod(piece.substr(4)) * kRate), 0);
    if (piece.rfind("rec:", 0) == 0) {
        if (!run("sox", {piece.substr(4), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw}))
            return {};
        return trimRecorded(readRaw(raw));
    }
    // Whatever has none of the other prefixes goes to espeak-ng as pinyin Mandarin, with its first
    // three characters taken off.
    bool spoken = piece.rfind("en:", 0) == 0
                      ? run("flite", {"-voice", "slt", "-t", text, "-o", wav})
                      : run("espeak-ng", {"-v", "cmn-latn-pinyin+f3", "-p", "70", "-s", "190", "-w", wav, text});
    if (!spoken || !run("sox", {wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw}))
        return {};
    std::vector<int16_t> samples = readRaw(raw);
    // Trim to 40 dB below the loudest 5 ms.
    const int hop = kRate / 200;
    std::vector<double> energy;
    for (size_t i = 0; i < samples.size(); i += hop) {
        double sum = 0;
        size_t end = std::min(samples.size(), i + hop);
        for (size_t k = i; k < end; ++k)
            sum += double(samples[k]) * samples[k];
        // A short last window is still divided by the full hop, so it counts as quieter than it
        // is.
        energy.push_back(sum / hop);
    }
    double peak = 0;
    for (double e : energy)
        peak = std::max(peak, e);
    size_t first = 0, last = energy.size();
    // The comparison is strict: when all samples are zero the peak is 0, nothing is below it and
    // nothing is cut.
    while (first < last && energy[first] < peak * 1e-4)
        ++first;
    while (last > first && energy[last - 1] < peak * 1e-4)
        --last;
    // Here last is one past the final window kept. 1000 samples make 13 windows of 80, which would
    // reach 1040, hence the cap.
    return std::vector<int16_t>(samples.begin() + first * hop, samples.begin() + std::min(samples.size(), last * hop));
}

// A breath: soft broadband noise (aspiration, about 25 dB under the speech's peak) that
// swells and fades, made the same on every run.
std::vector<int16_t> breath(double seconds)
{
    const size_t count = static_cast<size_t>(seconds * kRate);
    std::vector<int16_t> samples(count);
    uint32_t state = 777;
    double slow = 0, fast = 0;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits of the state, shifted to run from -1 to just under 1.
        const double white = double(int32_t(state >> 8) - (1 << 23)) / (1 << 23);
        // A band of roughly 0.3 to 3 kHz: the difference of two one-pole low-passes.
        fast += 0.7 * (white - fast);
        slow += 0.12 * (white - slow);
        // A squared half sine: zero at the start, one in the middle, so the breath joins the
        // silence around it without a click.
        const double envelope = std::pow(std::sin(M_PI * double(i) / count), 2.0);
        samples[i] = static_cast<int16_t>(std::lround(5000.0 * envelope * (fast - slow)));
    }
    return samples;
}

} // namespace

FixtureRecording makeRecording(const std::vector<FixtureLine>& lines, const std::string& folder, double leadSeconds)
{
    FixtureRecording recording;
    recording.samples.assign(static_cast<size_t>(leadSeconds * kRate), 0);
    int serial = 0;
    for (const FixtureLine& line : lines) {
        // Unspoken lines still get an entry, which keeps both time lists in step with the lines
        // given.
        if (!line.spoken) {
            recording.startMs.push_back(-1);
            recording.endMs.push_back(-1);
            continue;
        }
        if (line.breathBefore > 0) {
            std::vector<int16_t> sound = breath(line.breathBefore);
            recording.samples.insert(recording.samples.end(), sound.begin(), sound.end());
            recording.samples.insert(recording.samples.end(), kRate * 3 / 10, 0);
        }
        // Taken after the breath and its 300 ms pause, so neither counts as part of the line.
        // 12800 samples so far give 800 ms.
        recording.startMs.push_back(static_cast<int>(recording.samples.size() * 1000 / kRate));
        for (size_t p = 0; p < line.pieces.size(); ++p) {
            if (p > 0)
                recording.samples.insert(recording.samples.end(), kRate / 20, 0);
            std::vector<int16_t> piece = speak(line.pieces[p], folder, serial++);
            recording.samples.insert(recording.samples.end(), piece.begin(), piece.end());
        }
        // Read before the pause is appended, so the end is that of the last piece.
        recording.endMs.push_back(static_cast<int>(recording.samples.size() * 1000 / kRate));
        recording.samples.insert(recording.samples.end(), static_cast<size_t>(line.pauseAfter * kRate), 0);
    }
    recording.samples.insert(recording.samples.end(), kRate, 0);
    // A faint deterministic hiss, about 60 dB below full scale.
    uint32_t state = 12345;
    // Runs last so that the gaps, pauses and lead get the hiss too. Each value lies between -32
    // and 32.
    for (int16_t& s : recording.samples) {
        state = state * 1664525u + 1013904223u;
        int noise = static_cast<int>((state >> 16) % 65) - 32;
        s = static_cast<int16_t>(std::clamp(s + noise, -32768, 32767));
    }
    return recording;
}

bool addNoiseBed(std::vector<int16_t>& samples, const std::string& folder, double levelDb)
{
    const std::string raw = folder + "/bed.raw";
    // A little longer than the recording, so that rounding in the tool does not leave its end
    // bare.
    const double seconds = double(samples.size()) / kRate + 0.1;
    if (!run("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw, "synth",
                     std::to_string(seconds), "pinknoise", "vol", std::to_string(std::pow(10.0, levelDb / 20.0))}))
        return false;
    std::vector<int16_t> bed = readRaw(raw);
    for (size_t i = 0; i < samples.size() && i < bed.size(); ++i)
        samples[i] = static_cast<int16_t>(std::clamp(int(samples[i]) + bed[i], -32768, 32767));
    // A bed up to 1600 samples (0.1 s) short still passes; the samples beyond it stay as they
    // were.
    return bed.size() + 1600 >= samples.size();
}

void writeWave(const std::string& path, const std::vector<int16_t>& samples, int sampleRate, int channels)
{
    std::ofstream(path, std::ios::binary)
        << quillon::test::pcmWaveBytes(samples, static_cast<uint32_t>(sampleRate), static_cast<uint16_t>(channels));
}

std::string joinLines(const std::vector<std::string>& lines, const char* lineEnd)
{
    std::string text;
    // The last line gets its ending as well: "a" and "b" become "a\nb\n".
    for (const std::string& line : lines)
        text += line + lineEnd;
    return text;
}

} // namespace quillon::align::test
