// The files our writers produce must read back in another program's demuxers with the
// same cues and times: ffprobe lists the packets of each format.

#include "text/code_page.h"
#include "subtitle/ass_writer.h"
#include "subtitle/cue_text_parser.h"
#include "subtitle/subrip.h"
#include "subtitle/webvtt_writer.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace quillon::subtitle;
using quillon::test::runChild;
using quillon::test::TempDir;

namespace {

// Times are in seconds as ffprobe prints them. A packet carries a duration and no end, so a cue's
// end is compared as start plus duration.
struct Packet {
    double start;
    double duration;
};

// The gap between starts is 97.3 s and grows by 13 s each time, so cues never overlap: cue 0
// starts at 0.5 s, cue 1 at 97.8 s, and cue 18 at 3740.9 s is the first past the hour. Lengths
// grow by 11 ms from 1.237 s, which leaves many ends between whole centiseconds. Odd cues hold GBK
// bytes and so depend on the code page chosen in SetUp.
SubtitleList sampleCues()
{
    SubtitleList list;
    double t = 0.5;
    for (int i = 0; i < 25; ++i) {
        SubtitleEntry e;
        e.index = i + 1;
        e.start = TimeCode::fromSeconds(t);
        e.end = TimeCode::fromSeconds(t + 1.237 + i * 0.011);
        e.text = (i % 2 ? "\xD6\xD0\xCE\xC4 " : "line ") + std::to_string(i);
        list.push_back(e);
        t += 97.3 + i * 13.0; // passes the first hour
    }
    return list;
}

// Returns one packet per output line that holds both numbers; a line with a missing time is
// dropped and shows up as a wrong count in the caller. On failure the list is empty and the
// message has a fixed prefix, so it is non-empty even when the child wrote nothing. On success the
// message is left untouched, so it must come in empty.
std::vector<Packet> probePackets(const std::string& path, const TempDir& scratch, std::string& failure)
{
    auto result = runChild({"ffprobe", "-v", "error", "-show_entries", "packet=pts_time,duration_time", "-of",
                            "csv=p=0", path},
                           scratch.path());
    std::vector<Packet> packets;
    if (!result.started || result.exitCode != 0) {
        failure = "ffprobe failed: " + result.err;
        return packets;
    }
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        Packet p{};
        if (std::sscanf(line.c_str(), "%lf,%lf", &p.start, &p.duration) == 2)
            packets.push_back(p);
    }
    return packets;
}

class FfmpegReadbackTest : public ::testing::Test {
protected:
    // A failed assertion or a skip here keeps the test body from running. The code page must be
    // GBK before a writer converts the sample texts.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.valid());
        ASSERT_TRUE(quillon::text::setCodePage("GBK"));
        auto probe = runChild({"ffprobe", "-version"}, m_dir.path());
        if (!probe.started || probe.exitCode != 0)
            GTEST_SKIP() << "ffprobe is not installed";
    }

    // Every cue comes back, in order, with its times to the format's precision.
    void expectSameCues(const std::string& path, double precision) { expectSameTimes(path, sampleCues(), precision); }

    // Times are cut down, not rounded, to the format's step: an end of 1.737 s at precision 0.01
    // gives floor(173.7) = 173, so 1.73 s is expected. The 1e-6 inside floor keeps a quotient such
    // as 49.9999999999 from losing a whole step. The size check must stay fatal, because the loop
    // indexes packets by cue number.
    void expectSameTimes(const std::string& path, const SubtitleList& cues, double precision = 0.001)
    {
        std::string failure;
        std::vector<Packet> packets = probePackets(path, m_dir, failure);
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_EQ(packets.size(), cues.size()) << path;
        for (size_t i = 0; i < cues.size(); ++i) {
            double start = std::floor(cues[i].start.toSeconds() / precision + 1e-6) * precision;
            double end = std::floor(cues[i].end.toSeconds() / precision + 1e-6) * precision;
            EXPECT_NEAR(packets[i].start, start, 1e-6) << path << " cue " << i;
            EXPECT_NEAR(packets[i].start + packets[i].duration, end, 1e-6) << path << " cue " << i;
        }
    }

    // ffmpeg's own conversion to SubRip shows the text it decoded.
    std::string asSubRipByFfmpeg(const std::string& path)
    {
        auto result = runChild({"ffmpeg", "-v", "error", "-i", path, "-f", "srt", "-"}, m_dir.path());
        // Non-fatal because ASSERT_EQ cannot be used in a function that returns a value.
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }

    TempDir m_dir;
};

} // namespace

TEST_F(FfmpegReadbackTest, SubRip)
{
    std::string path = m_dir.file("cues.srt");
    ASSERT_EQ(writeSubRip(path, sampleCues()), 0);
    // SubRip keeps the GBK bytes as they are, so only the times are compared here.
    expectSameCues(path, 0.001);
}

TEST_F(FfmpegReadbackTest, WebVtt)
{
    std::string path = m_dir.file("cues.vtt");
    ASSERT_EQ(writeWebVtt(path, sampleCues()), 0);
    expectSameCues(path, 0.001);
    // Cue 1 was GBK in the list; finding it as UTF-8 shows that the writer converted it.
    EXPECT_NE(asSubRipByFfmpeg(path).find("\xE4\xB8\xAD\xE6\x96\x87 1"), std::string::npos);
}

TEST_F(FfmpegReadbackTest, Ass)
{
    std::string path = m_dir.file("cues.ass");
    ASSERT_EQ(writeAss(path, sampleCues(), "\xE6\xB5\x8B\xE8\xAF\x95"), 0); // the title is UTF-8
    expectSameCues(path, 0.01);
    EXPECT_NE(asSubRipByFfmpeg(path).find("\xE4\xB8\xAD\xE6\x96\x87 1"), std::string::npos);
}

TEST_F(FfmpegReadbackTest, SubRipTextThatLooksLikeLayoutReadsTheSameInBothReaders)
{
    // Texts that would end a cue early or read as a cue of their own if written raw;
    // FFmpeg's reading of the file must find the same cues, with the same lines, as ours.
    const char* const texts[] = {"00:00:09,000 --> 00:00:10,000", "12\n00:00:09,000 --> 00:00:10,000\nnext line",
                                 "first\n\nafter a blank line", "two\nlines", "plain"};
    SubtitleList list;
    for (const char* text : texts) {
        SubtitleEntry e;
        e.index = static_cast<int>(list.size()) + 1;
        // The size before push_back spaces the cues 3 s apart: 1 to 2.5 s, 4 to 5.5 s and so on.
        e.start = TimeCode::fromSeconds(1.0 + 3.0 * static_cast<double>(list.size()));
        e.end = TimeCode::fromSeconds(2.5 + 3.0 * static_cast<double>(list.size()));
        e.text = text;
        list.push_back(e);
    }
    std::string path = m_dir.file("layout.srt");
    ASSERT_EQ(writeSubRip(path, list), 0);

    SubtitleList ours;
    ASSERT_EQ(readSubRip(path, ours), 1);
    SubtitleList theirs;
    ASSERT_TRUE(parseCueText(asSubRipByFfmpeg(path), theirs));
    ASSERT_EQ(ours.size(), list.size());
    ASSERT_EQ(theirs.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        // Texts are compared with our own reading, not with the list, because the writer alters
        // arrows and blank lines; times must match the list itself.
        EXPECT_EQ(theirs[i].text, ours[i].text) << i;
        EXPECT_EQ(theirs[i].start, list[i].start) << i;
        EXPECT_EQ(theirs[i].end, list[i].end) << i;
    }
    expectSameTimes(path, list);
}
