/*
 * Runs the aligner as a separate process on generated recordings and transcripts, then judges it
 * from outside by exit code, printed text and the files it leaves. Inputs and outputs share one
 * temporary folder, and the start times noted while a recording is built are the reference for the
 * cues. Two strict readers turn the subtitle and report output into records; on malformed input
 * they add a test failure and return what they have, so a test has to assert the count before it
 * indexes.
 */
#include "text/code_page.h"
#include "platform/process.h"
#include "speech_fixture.h"

#include <cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quillon::align {
namespace {

using test::FixtureLine;

struct SubRipCue {
    int index = 0;
    int startMs = 0;
    int endMs = 0;
    std::string text;
};

// Binary mode keeps the CR LF pairs that parseSubRip looks for. A file that cannot be opened gives
// an empty string, which parses to no cues and no failure, so callers check the cue count.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the tool is started.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Parses the four-line CR LF layout strictly; any deviation fails the test.
std::vector<SubRipCue> parseSubRip(const std::string& text)
{
    std::vector<SubRipCue> cues;
    // Reads one time stamp at a byte offset and leaves ms untouched unless the shape is right. For
    // "00:01:02,345" the sum is ((0 * 60 + 1) * 60 + 2) * 1000 + 345 = 62345.
    auto timeAt = [](const std::string& t, size_t at, int& ms) {
        // "HH:MM:SS,mmm"
        if (t.size() < at + 12 || t[at + 2] != ':' || t[at + 5] != ':' || t[at + 8] != ',')
            return false;
        // These are the digit positions around the two colons and the comma. Checking them first
        // means std::stoi below gets nothing but digits and cannot throw.
        for (size_t i : {0, 1, 3, 4, 6, 7, 9, 10, 11}) {
            if (t[at + i] < '0' || t[at + i] > '9')
                return false;
        }
        ms = ((std::stoi(t.substr(at, 2)) * 60 + std::stoi(t.substr(at + 3, 2))) * 60 + std::stoi(t.substr(at + 6, 2))) * 1000
             + std::stoi(t.substr(at + 9, 3));
        return true;
    };
    size_t at = 0;
    while (at < text.size()) {
        size_t indexEnd = text.find("\r\n", at);
        // A missing line end is passed on as npos instead of being searched from: npos + 2 would
        // wrap to 1 and find a line end near the start of the text.
        size_t timeEnd = indexEnd == std::string::npos ? indexEnd : text.find("\r\n", indexEnd + 2);
        size_t textEnd = timeEnd == std::string::npos ? timeEnd : text.find("\r\n", timeEnd + 2);
        SubRipCue cue;
        // The order matters: once textEnd is known to exist, the other two positions exist as well
        // and the offsets below are valid. The time line is 12 + 5 + 12 = 29 bytes, so counting
        // from indexEnd and its two line-end bytes, the arrow is at 2 + 12 = 14 and the second
        // time at 14 + 5 = 19.
        bool ok = textEnd != std::string::npos && text.compare(textEnd + 2, 2, "\r\n") == 0
                  && indexEnd > at && text.find_first_not_of("0123456789", at) == indexEnd
                  && timeEnd - indexEnd - 2 == 29 && text.compare(indexEnd + 14, 5, " --> ") == 0
                  && timeAt(text, indexEnd + 2, cue.startMs) && timeAt(text, indexEnd + 19, cue.endMs);
        if (!ok) {
            ADD_FAILURE() << "not SubRip from byte " << at;
            // After a bad cue there is no dependable place to resume, so the cues read so far are
            // returned along with the failure.
            break;
        }
        cue.index = std::stoi(text.substr(at, indexEnd - at));
        cue.text = text.substr(timeEnd + 2, textEnd - timeEnd - 2);
        cues.push_back(cue);
        // Skips the text's line end and the blank line. The last cue needs that blank line too,
        // and then this lands exactly on text.size() and ends the loop.
        at = textEnd + 4;
    }
    return cues;
}

// What a --report file says of each cue, in cue order.
struct ReportedCue {
    int index = 0;
    std::string text;
    bool check = false;
    // Stays at -1 when the report gives no confidence, so a test for at least 0 catches the
    // omission.
    double confidence = -1;
};

// Also checks the report against itself: a cue's "check" must agree with the "to_check" list, and
// "cue_count" with the number of cues read.
std::vector<ReportedCue> readReport(const std::string& path)
{
    std::vector<ReportedCue> cues;
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    cJSON* root = cJSON_Parse(text.c_str());
    if (!root) {
        ADD_FAILURE() << path << " is not JSON: " << text;
        return cues;
    }
    // Collected before the cues, because each cue is compared with the whole list as it is read.
    std::vector<int> toCheck;
    cJSON* item = nullptr;
    cJSON_ArrayForEach(item, cJSON_GetObjectItem(root, "to_check"))
        toCheck.push_back(item->valueint);
    cJSON_ArrayForEach(item, cJSON_GetObjectItem(root, "cues")) {
        ReportedCue cue;
        cue.index = cJSON_GetObjectItem(item, "index")->valueint;
        // The assignment copies the characters, which belong to the cJSON tree and are gone after
        // cJSON_Delete.
        cue.text = cJSON_GetStringValue(cJSON_GetObjectItem(item, "text"));
        cue.check = cJSON_IsTrue(cJSON_GetObjectItem(item, "check"));
        if (cJSON* c = cJSON_GetObjectItem(item, "confidence"))
            cue.confidence = c->valuedouble;
        if (cue.check != (std::find(toCheck.begin(), toCheck.end(), cue.index) != toCheck.end()))
            ADD_FAILURE() << "cue " << cue.index << " and \"to_check\" disagree";
        cues.push_back(cue);
    }
    EXPECT_EQ(cJSON_GetObjectItem(root, "cue_count")->valueint, static_cast<int>(cues.size()));
    cJSON_Delete(root);
    return cues;
}

// The arguments leave out the program name; an empty list runs the tool with none, which is the
// usage case.
platform::ProcessResult align(const std::vector<std::string>& arguments)
{
    return platform::runProcess(QUILLON_ALIGN_TOOL, arguments);
}

// GoogleTest builds a new fixture object for each test, so files from one test are not seen by
// another.
class AlignToolTest : public ::testing::Test {
protected:
    test::TempFolder folder;
    std::string path(const std::string& name) const { return folder.path() + "/" + name; }
};

TEST_F(AlignToolTest, RejectsBadCommandLines)
{
    // Valid inputs, so that a case naming both files can fail only for the argument it is about.
    writeFile(path("t.txt"), "line\n");
    test::writeWave(path("a.wav"), std::vector<int16_t>(16000, 0));
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    };
    // Code 2 is for a command line that cannot be accepted, 1 for a well-formed one whose file
    // cannot be read or written. The message is matched as a substring, so the wording around it
    // is free to change. The case with the missing folder gives -o a usable path, which leaves the
    // report as the part that fails.
    const std::vector<Case> cases = {
        {{}, 2, "usage"},
        {{path("a.wav")}, 2, "AUDIO and TRANSCRIPT are needed"},
        {{path("a.wav"), path("t.txt"), "extra"}, 2, "too many arguments"},
        {{path("a.wav"), path("t.txt"), "--lang", "fr"}, 2, "unknown language"},
        {{path("a.wav"), path("t.txt"), "--threads", "0"}, 2, "--threads"},
        {{path("a.wav"), path("t.txt"), "--threads", "x"}, 2, "--threads"},
        {{path("a.wav"), path("t.txt"), "-o"}, 2, "-o needs"},
        {{path("a.wav"), path("t.txt"), "--report"}, 2, "--report needs"},
        {{path("a.wav"), path("t.txt"), "-o", path("r.srt"), "--report", path("no-folder/r.json")}, 1, "no-folder/r.json"},
        {{path("a.wav"), path("t.txt"), "--bogus"}, 2, "unknown option"},
        {{path("a.wav"), path("missing.txt")}, 1, "cannot open"},
    };
    for (const Case& c : cases) {
        platform::ProcessResult result = align(c.arguments);
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    }
}

TEST_F(AlignToolTest, ReportsEmptyTranscriptsAndUnreadableAudio)
{
    test::writeWave(path("a.wav"), std::vector<int16_t>(16000, 0));
    // Line ends and spaces alone must count as empty, not as blank cues.
    writeFile(path("empty.txt"), "\r\n  \r\n");
    writeFile(path("t.txt"), "line\n");
    writeFile(path("noise.wav"), "this is not audio at all");

    platform::ProcessResult empty = align({path("a.wav"), path("empty.txt"), "-o", path("out.srt")});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.output.find("empty transcript"), std::string::npos) << empty.output;

    platform::ProcessResult unreadable = align({path("noise.wav"), path("t.txt"), "-o", path("out.srt")});
    EXPECT_EQ(unreadable.exitCode, 1);
    EXPECT_NE(unreadable.output.find("noise.wav"), std::string::npos) << unreadable.output;

    platform::ProcessResult missing = align({path("nothing.wav"), path("t.txt"), "-o", path("out.srt")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find("nothing.wav"), std::string::npos) << missing.output;

    // All three runs name the same out.srt, so this one check covers them; a successful run added
    // to this test would need another name.
    EXPECT_FALSE(std::ifstream(path("out.srt")).good()) << "no output file after a failure";
}

TEST_F(AlignToolTest, WritesOneSubRipCuePerLineAndListsFlaggedOnes)
{
    // The middle line is in the transcript but not in the sound. It still takes an index in the
    // recording's times, so the third line's start is startMs[2].
    std::vector<FixtureLine> lines = {
        {{"en:The museum guide opened an unusual letter."}, 0.6},
        {{"en:Nobody reads this line."}, 0.0, false},
        {{"en:A tired traveller ordered the kitchen table."}, 0.6},
    };
    test::FixtureRecording recording = test::makeRecording(lines, folder.path());
    test::writeWave(path("a.wav"), recording.samples);
    // The blank line before the last sentence must not become a cue: three are expected below.
    writeFile(path("t.txt"), "The museum guide opened an unusual letter.\r\nNobody reads this line.\r\n\r\n"
                             "A tired traveller ordered the kitchen table.\r\n");

    platform::ProcessResult toFile = align({path("a.wav"), path("t.txt"), "-o", path("out.srt"), "--lang", "en",
                                            "--threads", "2", "--report", path("check.json")});
    ASSERT_EQ(toFile.exitCode, 0) << toFile.output;
    // Cues are numbered from 1 in the messages, so cue 2 is lines[1].
    EXPECT_NE(toFile.output.find("cue 2 flagged"), std::string::npos) << toFile.output;
    EXPECT_EQ(toFile.output.find("cue 1 flagged"), std::string::npos) << toFile.output;
    // The report the user keeps names the same cue, with every cue's confidence.
    std::vector<ReportedCue> reported = readReport(path("check.json"));
    ASSERT_EQ(reported.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reported[i].index, i + 1);
        EXPECT_EQ(reported[i].check, i == 1) << "cue " << i + 1;
        EXPECT_GE(reported[i].confidence, 0.0);
        EXPECT_LE(reported[i].confidence, 1.0);
    }
    EXPECT_EQ(reported[1].text, "Nobody reads this line.");
    // Compared with a spoken line's confidence, not a fixed limit, so the test does not depend on
    // the scale of the scores.
    EXPECT_LT(reported[1].confidence, reported[0].confidence);

    std::string written = readFile(path("out.srt"));
    std::vector<SubRipCue> cues = parseSubRip(written);
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0].text, "The museum guide opened an unusual letter.");
    EXPECT_EQ(cues[1].text, "Nobody reads this line.");
    // The unspoken line has no true position to compare with; the checks after the loop just hold
    // it between its neighbours without overlap.
    for (int i : {0, 2}) {
        EXPECT_EQ(cues[i].index, i + 1);
        EXPECT_NEAR(cues[i].startMs, recording.startMs[i], 250);
    }
    EXPECT_GE(cues[1].startMs, cues[0].endMs);
    EXPECT_GE(cues[2].startMs, cues[1].endMs);

    // Without -o the cues go to standard output (nothing is flagged here, so nothing else is said).
    writeFile(path("spoken.txt"), "The museum guide opened an unusual letter.\nA tired traveller ordered the kitchen table.\n");
    platform::ProcessResult toStdout = align({path("a.wav"), path("spoken.txt")});
    ASSERT_EQ(toStdout.exitCode, 0) << toStdout.output;
    // The whole output goes through the strict parser, so a stray message among the cues fails
    // here.
    std::vector<SubRipCue> both = parseSubRip(toStdout.output);
    ASSERT_EQ(both.size(), 2u);
    // The second cue here is the recording's third line, hence the different indexes.
    EXPECT_NEAR(both[1].startMs, recording.startMs[2], 250);

    // Speech that no line names is reported.
    writeFile(path("one.txt"), "The museum guide opened an unusual letter.\n");
    // The other spoken sentence is now left without a line. That is a remark, not an error: the
    // exit code stays 0 and the cue is still written.
    platform::ProcessResult partial = align({path("a.wav"), path("one.txt"), "-o", path("one.srt")});
    ASSERT_EQ(partial.exitCode, 0) << partial.output;
    EXPECT_NE(partial.output.find("matches no line"), std::string::npos) << partial.output;
    EXPECT_EQ(parseSubRip(readFile(path("one.srt"))).size(), 1u);
}

TEST_F(AlignToolTest, ConvertsOtherAudioAndKeepsGbkText)
{
    std::vector<FixtureLine> lines = {
        {{"zh:我的朋友小心地打开了新鲜的水果。"}, 0.7},
        {{"zh:大家马上送来了他们的房子。"}, 0.7},
    };
    test::FixtureRecording recording = test::makeRecording(lines, folder.path());
    // 32 kHz stereo: both channels the same, every sample twice.
    std::vector<int16_t> stereo;
    // Two channels times two frames make four values per sample. 16000 samples become 32000 stereo
    // frames, still one second at 32 kHz, so the recording's start times in milliseconds stay
    // valid.
    for (int16_t s : recording.samples)
        stereo.insert(stereo.end(), {s, s, s, s});
    test::writeWave(path("stereo.wav"), stereo, 32000, 2);
    std::string utf8 = "我的朋友小心地打开了新鲜的水果。\n大家马上送来了他们的房子。\n";
    std::string gbk = text::convertEncoding(utf8, "UTF-8", "GBK");
    writeFile(path("t.txt"), gbk);

    platform::ProcessResult result = align({path("stereo.wav"), path("t.txt"), "-o", path("out.srt"), "--report", path("r.json")});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::vector<SubRipCue> cues = parseSubRip(readFile(path("out.srt")));
    ASSERT_EQ(cues.size(), 2u);
    // The subtitles keep the transcript's encoding, so the expected text is converted as well. The
    // parser can work on the raw bytes because no byte of a GBK character equals CR or LF.
    EXPECT_EQ(cues[0].text, text::convertEncoding("我的朋友小心地打开了新鲜的水果。", "UTF-8", "GBK"));
    // The report is UTF-8 whatever the transcript's encoding.
    std::vector<ReportedCue> reported = readReport(path("r.json"));
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].text, "我的朋友小心地打开了新鲜的水果。");
    for (int i : {0, 1})
        EXPECT_NEAR(cues[i].startMs, recording.startMs[i], 250);
}

// Silence is not a failure: the run succeeds, every transcript line still gets a cue, and each one
// is marked for checking.
TEST_F(AlignToolTest, SaysSoWhenThereIsNoSpeech)
{
    test::writeWave(path("quiet.wav"), std::vector<int16_t>(16000 * 4, 0));
    writeFile(path("t.txt"), "one\ntwo\n");
    platform::ProcessResult result = align({path("quiet.wav"), path("t.txt"), "-o", path("out.srt"), "--report", path("r.json")});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("no speech found"), std::string::npos) << result.output;
    EXPECT_EQ(parseSubRip(readFile(path("out.srt"))).size(), 2u);
    // An unreadable report does not slip through as a loop over nothing, since readReport adds a
    // failure itself.
    for (const ReportedCue& cue : readReport(path("r.json")))
        EXPECT_TRUE(cue.check) << "cue " << cue.index;
}

} // namespace
} // namespace quillon::align
