#pragma once
// Shared fixtures of the job tests: a WAV writer and a progress sink that records what
// it was shown. Folders and files come from the common test support.

#include "jobs/job_progress.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace jobtest {

// A canonical 16-bit PCM WAV of `samples` frames of a quiet ramp.
inline std::string waveBytes(uint32_t rate, uint16_t channels, uint32_t samples)
{
    auto le = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    uint32_t dataSize = samples * channels * 2;
    std::string w = "RIFF";
    le(w, 36 + dataSize, 4);
    w += "WAVEfmt ";
    le(w, 16, 4);
    le(w, 1, 2);
    le(w, channels, 2);
    le(w, rate, 4);
    le(w, rate * channels * 2, 4);
    le(w, channels * 2, 2);
    le(w, 16, 2);
    w += "data";
    le(w, dataSize, 4);
    for (uint32_t i = 0; i < samples * channels; ++i)
        le(w, static_cast<uint16_t>(static_cast<int16_t>((i % 200) * 50 - 5000)), 2);
    return w;
}

struct RecordingSink : quillon::jobs::JobProgressSink {
    std::string status;
    std::vector<std::string> statusChanges;
    std::vector<int> bars;
    std::vector<std::string> percents;

    std::string statusText() const override { return status; }
    void setStatusText(const std::string& text) override
    {
        status = text;
        statusChanges.push_back(text);
    }
    void setProgressBar(int position) override { bars.push_back(position); }
    void setPercentText(const std::string& text) override { percents.push_back(text); }
};

} // namespace jobtest
