#pragma once
// What the editor tests share: a QApplication for the whole test program (offscreen),
// cues built in one call, and 16 kHz WAV fixtures written at test time.

#include "subtitle/subtitle_entry.h"
#include "subtitle/time_arithmetic.h"
#include "support/wave_bytes.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace quillon::test {

inline QApplication& editorApp()
{
    static int argc = 1;
    static char name[] = "editor-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

inline subtitle::SubtitleEntry cueMs(int index, int64_t startMs, int64_t endMs, std::string text, int status = 0)
{
    subtitle::SubtitleEntry e;
    e.index = index;
    e.status = status;
    e.start = subtitle::fromMilliseconds(startMs);
    e.end = subtitle::fromMilliseconds(endMs);
    e.text = std::move(text);
    return e;
}

// A 16 kHz mono 16-bit WAV: `loud` spans (in ms) carry a 440 Hz tone, the rest silence.
inline void writeToneWav(const std::string& path, int64_t lengthMs, const std::vector<std::pair<int64_t, int64_t>>& loud)
{
    std::vector<int16_t> samples(static_cast<size_t>(lengthMs * 16), 0);
    for (auto [from, to] : loud) {
        for (int64_t i = from * 16; i < to * 16 && i < static_cast<int64_t>(samples.size()); ++i)
            samples[static_cast<size_t>(i)]
                = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000));
    }
    std::ofstream(path, std::ios::binary) << pcmWaveBytes(samples);
}

} // namespace quillon::test
