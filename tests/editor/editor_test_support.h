#pragma once
// What the editor tests share: a QApplication for the whole test program (offscreen),
// cues built in one call, and 16 kHz WAV fixtures written at test time.

#include "subtitle/subtitle_entry.h"
#include "subtitle/time_arithmetic.h"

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
    const uint32_t samples = static_cast<uint32_t>(lengthMs * 16);
    std::string data(samples * 2, '\0');
    for (auto [from, to] : loud) {
        for (int64_t i = from * 16; i < to * 16 && i < samples; ++i) {
            auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000));
            data[static_cast<size_t>(i) * 2] = static_cast<char>(v & 0xFF);
            data[static_cast<size_t>(i) * 2 + 1] = static_cast<char>((v >> 8) & 0xFF);
        }
    }
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string head = "RIFF" + le32(36 + samples * 2) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(16000)
        + le32(32000) + le16(2) + le16(16) + "data" + le32(samples * 2);
    std::ofstream(path, std::ios::binary) << head << data;
}

} // namespace quillon::test
