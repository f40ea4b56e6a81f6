#include "speech_fixture.h"

#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quillon::align::test {
namespace {

constexpr int kRate = 16000;

std::vector<int16_t> readRaw(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

bool run(const std::string& program, const std::vector<std::string>& arguments)
{
    platform::ProcessResult result = platform::runProcess(program, arguments);
    if (!result.succeeded())
        ADD_FAILURE() << result.describe(program) << "\n" << result.output;
    return result.succeeded();
}

// One piece spoken and converted to 16 kHz, trimmed to where its speech is.
std::vector<int16_t> speak(const std::string& piece, const std::string& folder, int serial)
{
    std::string wav = folder + "/piece" + std::to_string(serial) + ".wav";
    std::string raw = folder + "/piece" + std::to_string(serial) + ".raw";
    std::string text = piece.substr(3);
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
        energy.push_back(sum / hop);
    }
    double peak = 0;
    for (double e : energy)
        peak = std::max(peak, e);
    size_t first = 0, last = energy.size();
    while (first < last && energy[first] < peak * 1e-4)
        ++first;
    while (last > first && energy[last - 1] < peak * 1e-4)
        --last;
    return std::vector<int16_t>(samples.begin() + first * hop, samples.begin() + std::min(samples.size(), last * hop));
}

} // namespace

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-align-test-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data()))
        m_path = made;
}

TempFolder::~TempFolder()
{
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

FixtureRecording makeRecording(const std::vector<FixtureLine>& lines, const std::string& folder, double leadSeconds)
{
    FixtureRecording recording;
    recording.samples.assign(static_cast<size_t>(leadSeconds * kRate), 0);
    int serial = 0;
    for (const FixtureLine& line : lines) {
        if (!line.spoken) {
            recording.startMs.push_back(-1);
            recording.endMs.push_back(-1);
            continue;
        }
        recording.startMs.push_back(static_cast<int>(recording.samples.size() * 1000 / kRate));
        for (size_t p = 0; p < line.pieces.size(); ++p) {
            if (p > 0)
                recording.samples.insert(recording.samples.end(), kRate / 20, 0);
            std::vector<int16_t> piece = speak(line.pieces[p], folder, serial++);
            recording.samples.insert(recording.samples.end(), piece.begin(), piece.end());
        }
        recording.endMs.push_back(static_cast<int>(recording.samples.size() * 1000 / kRate));
        recording.samples.insert(recording.samples.end(), static_cast<size_t>(line.pauseAfter * kRate), 0);
    }
    recording.samples.insert(recording.samples.end(), kRate, 0);
    // A faint deterministic hiss, about 60 dB below full scale.
    uint32_t state = 12345;
    for (int16_t& s : recording.samples) {
        state = state * 1664525u + 1013904223u;
        int noise = static_cast<int>((state >> 16) % 65) - 32;
        s = static_cast<int16_t>(std::clamp(s + noise, -32768, 32767));
    }
    return recording;
}

void writeWave(const std::string& path, const std::vector<int16_t>& samples, int sampleRate, int channels)
{
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put32(36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(static_cast<uint16_t>(channels));
    put32(static_cast<uint32_t>(sampleRate));
    put32(static_cast<uint32_t>(sampleRate * channels * 2));
    put16(static_cast<uint16_t>(channels * 2));
    put16(16);
    out.write("data", 4);
    put32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

std::string joinLines(const std::vector<std::string>& lines, const char* lineEnd)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + lineEnd;
    return text;
}

} // namespace quillon::align::test
