/*
 * WAV images are built in memory by starting with waveHead, adding chunks with appendChunk and
 * closing with fixRiffSize, then written into a Scratch folder; monoWave does it in one step for
 * plain recordings. Other helpers write shell scripts that take the transcoder's place, among them
 * one whose log loggedRuns parses back into argument lists. The ffmpeg and ffprobe helpers look
 * the programs up on the PATH and bypass any transcoder override, so their runs do not appear in
 * that log.
 */
#pragma once
// Helpers for the media tests: private scratch folders, crafted WAV images, and the
// real transcoder for fixtures and for checking results.

#include "platform/process.h"
#include "platform/temp_folder.h"
#include "support/wave_bytes.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::media::test {

using Bytes = std::vector<unsigned char>;

// A folder of its own for each test, removed afterwards.
class Scratch {
public:
    Scratch() : m_folder("quillon-media-test") {}
    const std::string& path() const { return m_folder.path(); }
    std::string file(const std::string& name) const { return m_folder.filePath(name); }

private:
    platform::TempFolder m_folder;
};

// Overwrites four bytes that must already exist, as the buffer is not grown. 0x01020304 becomes 04
// 03 02 01, or 01 02 03 04 when big is set.
inline void put32(Bytes& b, size_t at, uint32_t v, bool big = false)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(big ? v >> (24 - 8 * i) : v >> (8 * i));
}

inline void put16(Bytes& b, size_t at, uint16_t v, bool big = false)
{
    b[at] = static_cast<unsigned char>(big ? v >> 8 : v);
    b[at + 1] = static_cast<unsigned char>(big ? v : v >> 8);
}

inline void append(Bytes& b, const std::string& text)
{
    b.insert(b.end(), text.begin(), text.end());
}

// The size is written as given and not compared with the payload, so a test can declare more or
// less than it appends. An odd payload gets no pad byte.
inline void appendChunk(Bytes& b, const std::string& id, uint32_t size, const Bytes& payload = {},
                        bool big = false)
{
    append(b, id);
    b.resize(b.size() + 4);
    put32(b, b.size() - 4, size, big);
    b.insert(b.end(), payload.begin(), payload.end());
}

struct Format {
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 16000;
    uint16_t bits = 16;
};

// "RIFF....WAVEfmt " and a 16-byte fmt chunk with consistent rates; nothing after it.
inline Bytes waveHead(const Format& f = {}, bool big = false)
{
    Bytes b;
    append(b, big ? "RIFX" : "RIFF");
    // Bytes 4 to 7 hold the RIFF size and stay zero until fixRiffSize fills them in.
    b.resize(8);
    append(b, "WAVE");
    Bytes fmt(16);
    put16(fmt, 0, f.tag, big);
    put16(fmt, 2, f.channels, big);
    put32(fmt, 4, f.rate, big);
    // Bytes per second, then bytes per sample frame below: the default format gives 16 * 16000 / 8
    // = 32000 and 16 / 8 = 2.
    put32(fmt, 8, f.channels * (f.bits * f.rate / 8), big);
    put16(fmt, 12, static_cast<uint16_t>(f.channels * f.bits / 8), big);
    put16(fmt, 14, f.bits, big);
    appendChunk(b, "fmt ", 16, fmt, big);
    return b;
}

// Call this after the last chunk, as the size covers everything behind the first 8 bytes. A head
// of 36 bytes with a data chunk of 8 + 4 bytes makes 48, so 40 is stored.
inline void fixRiffSize(Bytes& b, bool big = false)
{
    put32(b, 4, static_cast<uint32_t>(b.size() - 8), big);
}

// A canonical 16-bit mono WAV holding `samples`.
inline Bytes monoWave(const std::vector<int16_t>& samples, uint32_t rate = 16000)
{
    const std::string wave = quillon::test::pcmWaveBytes(samples, rate);
    return Bytes(wave.begin(), wave.end());
}

inline void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool exists(const std::string& path)
{
    struct stat st {};
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

inline std::string realTranscoder()
{
    return platform::findOnPath("ffmpeg");
}

// Runs the real ffmpeg quietly; true when it succeeded.
inline bool ffmpeg(std::vector<std::string> args)
{
    // Put in front because these options apply to the whole run and the caller's list ends with
    // the output path. Without -nostdin, ffmpeg could read keys from the terminal running the
    // tests.
    args.insert(args.begin(), {"-nostdin", "-v", "error", "-y"});
    return platform::runProcess(realTranscoder(), args).succeeded();
}

struct AudioProbe {
    std::string codec;
    std::string sampleFormat;
    int sampleRate = 0;
    int channels = 0;
    int audioStreams = 0;
};

// What ffprobe says about the audio streams of a file.
inline AudioProbe probeAudio(const std::string& path)
{
    // This output form prints one key=value line per property without section marks, which is what
    // the loop below splits.
    platform::ProcessResult r = platform::runProcess(
        platform::findOnPath("ffprobe"),
        {"-v", "error", "-select_streams", "a", "-show_entries",
         "stream=codec_name,sample_fmt,sample_rate,channels", "-of", "default=nw=1", path});
    AudioProbe probe;
    size_t pos = 0;
    while (pos < r.output.size()) {
        size_t end = r.output.find('\n', pos);
        if (end == std::string::npos)
            end = r.output.size();
        std::string line = r.output.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name") {
            probe.codec = value;
            // One codec_name line appears per stream, so counting them counts the streams. With
            // several streams the other fields keep the values of the last one.
            ++probe.audioStreams;
        } else if (key == "sample_fmt") {
            probe.sampleFormat = value;
        } else if (key == "sample_rate") {
            probe.sampleRate = std::atoi(value.c_str());
        } else if (key == "channels") {
            probe.channels = std::atoi(value.c_str());
        }
    }
    return probe;
}

// An executable shell script in `folder`, for stand-in transcoders.
inline std::string writeScript(const std::string& path, const std::string& body)
{
    writeText(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// A transcoder that records each run's arguments (one line, tab-separated) in `log`
// and then runs the real one.
inline std::string loggingTranscoder(const Scratch& scratch, const std::string& log)
{
    // The exec replaces the shell, so the exit status, the error output and any signal belong to
    // the real transcoder itself. Both paths stand in single quotes in the script and must not
    // contain one.
    return writeScript(scratch.file("logging-ffmpeg"),
                       "{ printf run; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; printf '\\n'; } >> '"
                           + log + "'\nexec '" + realTranscoder() + "' \"$@\"\n");
}

inline std::vector<std::vector<std::string>> loggedRuns(const std::string& log)
{
    std::vector<std::vector<std::string>> runs;
    // The log does not exist before the first run. It then reads as empty text, which gives no
    // runs.
    std::string text = readText(log);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        std::vector<std::string> fields;
        size_t f = 0;
        for (;;) {
            size_t tab = line.find('\t', f);
            // Without a further tab the rest of the line is the last field. An argument that held
            // a tab or a line break would be split here.
            fields.push_back(line.substr(f, tab == std::string::npos ? std::string::npos : tab - f));
            if (tab == std::string::npos)
                break;
            f = tab + 1;
        }
        fields.erase(fields.begin()); // "run"
        runs.push_back(fields);
    }
    return runs;
}

} // namespace quillon::media::test
