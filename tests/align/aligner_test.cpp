/*
 * Runs the aligner and the speech synthesis behind it against recordings whose line times are
 * known, and against silence, oversized transcripts and bad input. A typical test builds a
 * recording from fixture lines, joins the same lines into a transcript, aligns the two and passes
 * the result to the shared checks. expectOrderly holds the rules on cue order and ranges, and
 * expectNearTruth compares with the fixture's times, so the first belongs before the second.
 */
#include "align/aligner.h"
#include "align/synthesis_pool.h"

#include "text/code_page.h"
#include "speech_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quillon::align {
namespace {

using test::FixtureLine;
using test::FixtureRecording;

AlignOptions workerOptions(int threads = 2)
{
    AlignOptions options;
    options.threads = threads;
    options.workerProgram = QUILLON_ALIGN_WORKER;
    return options;
}

// Cues may touch but not overlap, must last at least 300 ms and must stay inside the recording. A
// failed ASSERT leaves only this helper, not the test that called it.
void expectOrderly(const AlignResult& result, size_t lines, size_t samples)
{
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.cues.size(), lines);
    // Samples are at 16000 per second, so 96000 of them make 6000 ms; a fraction is rounded down.
    const int durationMs = static_cast<int>(samples * 1000 / 16000);
    for (size_t i = 0; i < result.cues.size(); ++i) {
        const CueTiming& cue = result.cues[i];
        SCOPED_TRACE("cue " + std::to_string(i + 1) + " " + cue.text);
        EXPECT_GE(cue.startMs, 0);
        EXPECT_LE(cue.endMs, durationMs);
        EXPECT_GE(cue.endMs - cue.startMs, 300);
        EXPECT_GE(cue.confidence, 0.0f);
        EXPECT_LE(cue.confidence, 1.0f);
        if (i > 0) {
            EXPECT_GE(cue.startMs, result.cues[i - 1].endMs);
        }
    }
}

// The recording's times are indexed by cue number, so startMs and endMs need an entry for each
// cue. A test that adds transcript lines must add entries at the same places.
void expectNearTruth(const AlignResult& result, const FixtureRecording& recording, int toleranceMs = 250)
{
    for (size_t i = 0; i < result.cues.size(); ++i) {
        // A negative start marks a line that is not spoken: there is no true time to compare, and
        // whether it is flagged is left to the test.
        if (recording.startMs[i] < 0)
            continue;
        SCOPED_TRACE("cue " + std::to_string(i + 1) + " " + result.cues[i].text);
        EXPECT_NEAR(result.cues[i].startMs, recording.startMs[i], toleranceMs);
        // Ends get twice the room of starts, 500 ms with the default tolerance.
        EXPECT_NEAR(result.cues[i].endMs, recording.endMs[i], 2 * toleranceMs);
        EXPECT_FALSE(result.cues[i].flagged);
    }
}

std::vector<std::string> textsOf(const std::vector<FixtureLine>& lines)
{
    std::vector<std::string> texts;
    for (const FixtureLine& line : lines) {
        std::string text;
        // Drops the three-character language prefix, "en:" or "zh:". Pieces are joined without a
        // space, so the first mixed line reads "我们明天用Zoom开会。". A piece shorter than three
        // characters would make substr throw.
        for (const std::string& piece : line.pieces)
            text += piece.substr(3);
        texts.push_back(text);
    }
    return texts;
}

// The name labels failures and also selects the case that is aligned a second time, so renaming
// "mixed" would silently drop the thread comparison.
struct LanguageCase {
    const char* name;
    std::vector<FixtureLine> lines;
};

TEST(AlignerTest, LinesLandWhereTheyAreSpoken)
{
    const std::vector<LanguageCase> cases = {
        {"English",
         {{{"en:The old farmer carried a heavy wooden box."}, 0.7},
          {{"en:Nobody answered."}, 0.25},
          {{"en:She painted the kitchen table before the storm arrived."}, 1.5},
          {{"en:Thank you."}, 0.5},
          {{"en:Our neighbour repaired the broken window on Monday morning."}, 0.8}}},
        {"Mandarin",
         {{{"zh:我的老师昨天买了一本很厚的书。"}, 0.6},
          {{"zh:好的。"}, 0.3},
          {{"zh:村里的农民在下雨之前，仔细检查了厨房的窗户。"}, 1.2},
          {{"zh:谢谢。"}, 0.2},
          {{"zh:研究小组终于找到了今年的计划。"}, 0.8}}},
        {"mixed",
         {{{"zh:我们明天用", "en:Zoom", "zh:开会。"}, 0.6},
          {{"en:The meeting starts at ten."}, 0.5},
          {{"zh:这个", "en:iPhone", "zh:真的很好用。"}, 0.7},
          {{"zh:他的妈妈仔细检查了新鲜的水果。"}, 0.5}}},
    };
    for (const LanguageCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        FixtureRecording recording = test::makeRecording(c.lines, folder.path());
        AlignResult result = alignTranscript(recording.samples, test::joinLines(textsOf(c.lines)), workerOptions());
        expectOrderly(result, c.lines.size(), recording.samples.size());
        expectNearTruth(result, recording);
        EXPECT_TRUE(result.speechFound);
        // The other languages stop here; only the mixed case is worth the second alignment below.
        if (std::string(c.name) != "mixed")
            continue;
        // The same cues, flags and confidences on any machine: few workers or many.
        for (int threads : {8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            AlignResult other = alignTranscript(recording.samples, test::joinLines(textsOf(c.lines)), workerOptions(threads));
            // The loop indexes both results, so a different count has to end the test first.
            ASSERT_EQ(other.cues.size(), result.cues.size());
            for (size_t i = 0; i < result.cues.size(); ++i) {
                EXPECT_EQ(other.cues[i].startMs, result.cues[i].startMs) << "cue " << i + 1;
                EXPECT_EQ(other.cues[i].endMs, result.cues[i].endMs) << "cue " << i + 1;
                EXPECT_EQ(other.cues[i].flagged, result.cues[i].flagged) << "cue " << i + 1;
                // Exact equality even for the floating-point confidence: a result that depended on
                // how the lines were shared out would show up here, where a tolerance could hide
                // it.
                EXPECT_EQ(other.cues[i].confidence, result.cues[i].confidence) << "cue " << i + 1;
            }
            EXPECT_EQ(other.unclaimedSpeech, result.unclaimedSpeech);
        }
    }
}

// espeak-ng speaks a line a little differently after other lines: however many workers share
// the lines, each line's synthetic speech must come out the same.
TEST(SynthesisTest, TheSameLinesSoundTheSameForAnyWorkerCount)
{
    // Planned once and shared by all runs, so a difference between them can only come from the
    // synthesis.
    std::vector<std::vector<SpeechRun>> plans;
    for (const char* text : {"Good morning.", "The captain ordered a bottle of cold water.", "我们明天开会。",
                             "Thank you very much.", "Exactly.", "他的妈妈仔细检查了新鲜的水果。", "Not yet."})
        plans.push_back(planSpeech(text, Language::Auto));
    // Only the worker count varies between calls; the single-worker run is the reference for the
    // others.
    auto speak = [&](int workers) {
        SynthesisSettings settings;
        settings.workers = workers;
        settings.workerProgram = QUILLON_ALIGN_WORKER;
        return synthesizeAll(plans, settings, {});
    };
    const std::vector<SyntheticLine> one = speak(1);
    ASSERT_EQ(one.size(), plans.size());
    // Seven lines do not divide evenly among three workers, and eight workers outnumber them.
    for (int workers : {3, 8}) {
        const std::vector<SyntheticLine> many = speak(workers);
        ASSERT_EQ(many.size(), plans.size());
        for (size_t i = 0; i < plans.size(); ++i) {
            SCOPED_TRACE("line " + std::to_string(i + 1) + ", " + std::to_string(workers) + " workers");
            // Without this, lines that all came out empty would count as equal.
            EXPECT_GT(one[i].frames, 0);
            EXPECT_EQ(many[i].frames, one[i].frames);
            // Comparing inside EXPECT_TRUE keeps a failure from printing all the values.
            EXPECT_TRUE(many[i].cepstra == one[i].cepstra);
            EXPECT_TRUE(many[i].pause == one[i].pause);
        }
    }
}

// After both insertions the transcript has seven lines: 0 music notes, 1 and 2 the repeated
// sentence, 3 the unread line, 4 the sentence again, 5 the dots and 6 the doctor. The flag checks
// at the end use these positions.
TEST(AlignerTest, AdversarialTranscriptsKeepOneOrderlyCuePerLine)
{
    // Repeated identical lines, a line that is never said, and lines with nothing to say.
    std::vector<FixtureLine> lines = {
        {{"en:Thank you very much."}, 0.6},
        {{"en:Thank you very much."}, 0.6},
        {{"en:This line is in the transcript but nobody reads it aloud."}, 0.0, false},
        {{"en:Thank you very much."}, 0.9},
        {{"en:The doctor explained the strange machine."}, 0.8},
    };
    test::TempFolder folder;
    FixtureRecording recording = test::makeRecording(lines, folder.path());
    std::vector<std::string> texts = textsOf(lines);
    // The later position goes in first: inserting at the front moves everything by one, so the
    // dots placed at 4 end up at 5.
    texts.insert(texts.begin() + 4, "...");
    texts.insert(texts.begin(), "\xE2\x99\xAA\xE2\x99\xAA"); // a line of music notes
    // Mirrors the two text insertions in the same order. The -1 makes expectNearTruth skip these
    // lines, which would otherwise have to be unflagged.
    recording.startMs.insert(recording.startMs.begin() + 4, -1);
    recording.endMs.insert(recording.endMs.begin() + 4, -1);
    recording.startMs.insert(recording.startMs.begin(), -1);
    recording.endMs.insert(recording.endMs.begin(), -1);

    AlignResult result = alignTranscript(recording.samples, test::joinLines(texts), workerOptions());
    expectOrderly(result, texts.size(), recording.samples.size());
    // The unread line needs a negative start from the fixture as well, or this check would want it
    // unflagged while the one below wants it flagged.
    expectNearTruth(result, recording);
    // Text comes back unchanged, even for lines that hold nothing to say.
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(result.cues[i].text, texts[i]);
    EXPECT_TRUE(result.cues[0].flagged);  // nothing to say
    EXPECT_TRUE(result.cues[3].flagged);  // never said
    EXPECT_TRUE(result.cues[5].flagged);  // nothing to say
}

TEST(AlignerTest, SilenceOnlyFlagsEveryCue)
{
    struct Case {
        const char* name;
        std::vector<int16_t> samples;
    };
    std::vector<int16_t> hiss(16000 * 6);
    // A fixed seed gives the same noise on every run. The multiplication wraps at 32 bits, which
    // is well defined for unsigned values.
    uint32_t state = 7;
    for (int16_t& s : hiss) {
        state = state * 1664525u + 1013904223u;
        // The remainder is 0 to 40, so samples lie between -20 and 20. The cast to int comes
        // before the subtraction, which would wrap in unsigned arithmetic. The first state is
        // 1025555898, its upper half 15648, the remainder 27 and the sample 7.
        s = static_cast<int16_t>(static_cast<int>((state >> 16) % 41) - 20);
    }
    const std::vector<Case> cases = {{"digital silence", std::vector<int16_t>(16000 * 5, 0)}, {"faint hiss", hiss}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The line feed at the end does not start a fourth line: three cues are expected.
        AlignResult result = alignTranscript(c.samples, "first line\nsecond line\n\xE7\xAC\xAC\xE4\xB8\x89\n", workerOptions(1));
        expectOrderly(result, 3, c.samples.size());
        // Finding no speech is not an error. The result is still ok, with orderly cues that are
        // all flagged and have a confidence of exactly zero.
        EXPECT_FALSE(result.speechFound);
        for (const CueTiming& cue : result.cues) {
            EXPECT_TRUE(cue.flagged);
            EXPECT_EQ(cue.confidence, 0.0f);
        }
    }
}

TEST(AlignerTest, GbkAndUtf8TranscriptsGiveTheSameTimes)
{
    std::vector<FixtureLine> lines = {
        {{"zh:图书馆的管理员认真讨论了学校的图书馆。"}, 0.5},
        {{"zh:大家马上送来了他们的房子。"}, 0.9},
        {{"zh:那位画家在春天的时候完成了这幅画。"}, 0.6},
    };
    test::TempFolder folder;
    FixtureRecording recording = test::makeRecording(lines, folder.path());
    // CR LF line ends here and a byte-order mark on the UTF-8 copy below: neither may show up in
    // the cue texts compared further down.
    std::string utf8 = test::joinLines(textsOf(lines), "\r\n");
    std::string gbk = text::convertEncoding(utf8, "UTF-8", "GBK");
    // convertEncoding returns its input unchanged when iconv does not know a name. Without this
    // check, the test could then compare UTF-8 with itself and pass.
    ASSERT_NE(gbk, utf8);

    AlignResult fromUtf8 = alignTranscript(recording.samples, "\xEF\xBB\xBF" + utf8, workerOptions());
    AlignResult fromGbk = alignTranscript(recording.samples, gbk, workerOptions());
    expectOrderly(fromUtf8, 3, recording.samples.size());
    expectOrderly(fromGbk, 3, recording.samples.size());
    expectNearTruth(fromUtf8, recording);
    std::vector<std::string> gbkLines = {text::convertEncoding(textsOf(lines)[0], "UTF-8", "GBK")};
    EXPECT_EQ(fromGbk.cues[0].text, gbkLines[0]); // cue text stays in the transcript's encoding
    EXPECT_EQ(fromUtf8.cues[0].text, textsOf(lines)[0]);
    // Both transcripts hold the same words, so times and flags must match exactly, not just within
    // a tolerance.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fromUtf8.cues[i].startMs, fromGbk.cues[i].startMs);
        EXPECT_EQ(fromUtf8.cues[i].endMs, fromGbk.cues[i].endMs);
        EXPECT_EQ(fromUtf8.cues[i].flagged, fromGbk.cues[i].flagged);
    }
}

TEST(AlignerTest, SpeaksInProcessWhenNoWorkerAnswers)
{
    std::vector<FixtureLine> lines = {
        {{"en:Every student collected a basket of green peppers."}, 0.6},
        {{"zh:小王用了整整一个下午。"}, 0.6},
    };
    test::TempFolder folder;
    FixtureRecording recording = test::makeRecording(lines, folder.path());
    // No such program; a program that leaves at once; a worker that is not asked at all.
    for (auto [program, threads] : {std::pair{folder.path() + "/no-such-worker", 4}, std::pair{std::string("/bin/true"), 3},
                                    std::pair{std::string(QUILLON_ALIGN_WORKER), 1}}) {
        SCOPED_TRACE(program);
        // The options are built by hand because workerOptions() would set the real worker program.
        AlignOptions options;
        options.threads = threads;
        options.workerProgram = program;
        AlignResult result = alignTranscript(recording.samples, test::joinLines(textsOf(lines)), options);
        expectOrderly(result, 2, recording.samples.size());
        // Falling back must not cost accuracy: the same tolerances apply as with working workers.
        expectNearTruth(result, recording);
    }
}

// At the 300 ms that expectOrderly asks for, 150 cues would need 45 seconds, far more than this
// short greeting. So the checks are written out here and only require that each cue has some
// length, does not overlap the one before and ends within the recording.
TEST(AlignerTest, MoreLinesThanTheRecordingCanHoldStillGiveOrderlyCues)
{
    std::vector<FixtureLine> spoken = {{{"en:Good morning everybody."}, 0.3}};
    test::TempFolder folder;
    FixtureRecording recording = test::makeRecording(spoken, folder.path(), 0.3);
    std::vector<std::string> texts;
    for (int i = 0; i < 150; ++i)
        texts.push_back("Line number " + std::to_string(i) + " was never read aloud.");
    // The only line that is really spoken; the other 149 are not in the recording.
    texts[0] = "Good morning everybody.";
    AlignResult result = alignTranscript(recording.samples, test::joinLines(texts), workerOptions());
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.cues.size(), texts.size());
    const int durationMs = static_cast<int>(recording.samples.size() * 1000 / 16000);
    int flagged = 0;
    for (size_t i = 0; i < result.cues.size(); ++i) {
        EXPECT_LT(result.cues[i].startMs, result.cues[i].endMs);
        EXPECT_LE(result.cues[i].endMs, durationMs);
        if (i > 0) {
            EXPECT_GE(result.cues[i].startMs, result.cues[i - 1].endMs);
        }
        flagged += result.cues[i].flagged;
    }
    // At least 149, not exactly: the spoken line may be flagged too when so many others compete
    // for the time.
    EXPECT_GE(flagged, 149);
}

// Transcripts far larger than the recording: one enormous line, a flood of tiny lines.
// Work stays bounded by the recording, and every line still gets one orderly cue.
TEST(AlignerTest, OversizedTranscriptsStayBoundedByTheRecording)
{
    std::vector<FixtureLine> spoken = {{{"en:Good morning everybody."}, 0.3}};
    test::TempFolder folder;
    FixtureRecording recording = test::makeRecording(spoken, folder.path(), 0.3);
    std::string hugeLine;
    // Each round adds 12 bytes, since the two Chinese characters take three each, so the loop
    // stops at 262152 bytes after 21846 rounds. There is no line feed in it, which keeps it a
    // single line.
    while (hugeLine.size() < 256 * 1024)
        hugeLine += "word 数字 ";
    std::vector<std::string> manyLines(100000, "a");
    std::vector<std::string> mandarinFlood(3000, std::string("我们明天开会。") + "很长的一句话没有人说过。");
    struct Case {
        const char* name;
        std::string transcript;
        size_t lines;
    };
    const Case cases[] = {
        {"one 256 KiB line", hugeLine, 1},
        {"a real line, then a 256 KiB one", "Good morning everybody.\n" + hugeLine, 2},
        {"100000 one-letter lines", test::joinLines(manyLines), manyLines.size()},
        {"long Mandarin lines", test::joinLines(mandarinFlood), mandarinFlood.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlignResult result = alignTranscript(recording.samples, c.transcript, workerOptions());
        ASSERT_TRUE(result.ok) << result.error;
        ASSERT_EQ(result.cues.size(), c.lines);
        const int durationMs = static_cast<int>(recording.samples.size() * 1000 / 16000);
        // Faults are counted and checked once, so a bad run over 100000 cues gives one failure and
        // not a flood of them.
        int misplaced = 0;
        for (size_t i = 0; i < result.cues.size(); ++i) {
            const CueTiming& cue = result.cues[i];
            // A cue of zero length passes here, unlike in the test above: with this many lines
            // there may be less than a millisecond for each. The check on i keeps the first cue
            // from looking at one before it.
            misplaced += cue.startMs < 0 || cue.endMs > durationMs || cue.endMs < cue.startMs
                         || (i > 0 && cue.startMs < result.cues[i - 1].endMs);
        }
        EXPECT_EQ(misplaced, 0);
    }
}

TEST(AlignerTest, RefusesWhatCannotBeAligned)
{
    // Valid samples, so the first two cases can only fail because of the transcript; the third has
    // a usable line and fails only for its samples.
    std::vector<int16_t> second(16000, 0);
    struct Case {
        const char* name;
        std::vector<int16_t> samples;
        std::string transcript;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"empty transcript", second, "", "empty transcript"},
        {"blank transcript", second, "\r\n \n\t\n", "empty transcript"},
        {"no samples", {}, "a line\n", "recording has no samples"},
    };
    for (const Case& c : cases) {
        AlignResult result = alignTranscript(c.samples, c.transcript, workerOptions(1));
        EXPECT_FALSE(result.ok) << c.name;
        // The messages are compared word for word, so rewording one in the aligner means changing
        // it here.
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_TRUE(result.cues.empty()) << c.name;
    }
}

TEST(AlignerTest, StopsWhenProgressSaysSoOrTheRecordingCannotBeRead)
{
    std::vector<int16_t> samples(16000 * 3, 0);
    int calls = 0;
    // Returning false asks the aligner to stop, which must give the "cancelled" error and not a
    // partial success.
    AlignResult cancelled = alignTranscript(samples, "one\ntwo\n", workerOptions(), [&](int done, int total) {
        EXPECT_LE(done, total);
        ++calls;
        return false;
    });
    EXPECT_FALSE(cancelled.ok);
    EXPECT_EQ(cancelled.error, "cancelled");
    // Shows that the callback was really asked, so the cancellation came from its answer.
    EXPECT_GE(calls, 1);

    // A reader that gives out halfway.
    SampleReader failing = [](int64_t offset, std::span<int16_t> out) -> size_t {
        // Blocks that start at or before sample 480000, the 30-second point, are filled
        // completely; later ones get nothing. The recording is announced as 120 seconds long, so
        // the aligner has to run into the gap and report it, not treat the rest as silence.
        if (offset > 16000 * 30)
            return 0;
        std::fill(out.begin(), out.end(), 0);
        return out.size();
    };
    AlignResult unread = alignTranscript(16000 * 120, failing, "one\n", workerOptions(1));
    EXPECT_FALSE(unread.ok);
    EXPECT_EQ(unread.error, "could not read the recording");
}

} // namespace
} // namespace quillon::align
