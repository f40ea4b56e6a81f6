/*
 * Checks how a path selects a subtitle format and title, and how cues reach disk in the chosen
 * format and encoding. The writing tests set the code page to UTF-8 first, because their cue texts
 * are UTF-8 literals, then save into a private temporary folder and compare the raw bytes. The
 * code page outlives a test, so the order matters: set it, then build and write. The last test
 * also asks which character a target encoding cannot hold.
 */
#include "subtitle/subtitle_format.h"

#include "text/code_page.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quillon::subtitle;

// Case does not matter, and just the last dot of the last path component counts, so dir.srt/talk
// has no format. The title loses its extension even when that is unknown: talk.srt.bak gives
// talk.srt.
TEST(SubtitleFormat, ExtensionPicksTheFormatAndTheTitle)
{
    struct Case {
        const char* path;
        std::optional<SubtitleFormat> format;
        const char* title;
    };
    const Case cases[] = {
        {"out/talk.srt", SubtitleFormat::SubRip, "talk"},
        {"TALK.ASS", SubtitleFormat::Ass, "TALK"},
        {"/a.b/talk.final.Vtt", SubtitleFormat::WebVtt, "talk.final"},
        {"talk.txt", std::nullopt, "talk"},
        {"talk", std::nullopt, "talk"},
        {"dir.srt/talk", std::nullopt, "talk"},
        {".srt", std::nullopt, ".srt"}, // a hidden file's name, not an extension
        {"talk.srt.bak", std::nullopt, "talk.srt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(subtitleFormatForPath(c.path), c.format) << c.path;
        EXPECT_EQ(titleForPath(c.path), c.title) << c.path;
    }
    // The extension of a format must lead back to the same format.
    for (SubtitleFormat f : {SubtitleFormat::SubRip, SubtitleFormat::Ass, SubtitleFormat::WebVtt})
        EXPECT_EQ(subtitleFormatForPath(std::string("x") + subtitleFormatExtension(f)), f);
}

TEST(SubtitleFormat, WritesEachFormatAndSaysWhyNot)
{
    ASSERT_TRUE(quillon::text::setCodePage("UTF-8"));
    quillon::test::TempDir dir;
    SubtitleList cues(1);
    cues[0].index = 1;
    // 1.0 and 2.5 are exact in binary, so the truncation in fromSeconds loses no millisecond.
    cues[0].start = TimeCode::fromSeconds(1.0);
    cues[0].end = TimeCode::fromSeconds(2.5);
    cues[0].text = "你好";
    const std::pair<SubtitleFormat, const char*> heads[] = {
        {SubtitleFormat::SubRip, "1\r\n00:00:01,000 --> 00:00:02,500\r\n你好\r\n"},
        {SubtitleFormat::Ass, "[Script Info]"},
        {SubtitleFormat::WebVtt, "WEBVTT"},
    };
    for (auto [format, head] : heads) {
        std::string path = dir.file(std::string("out") + subtitleFormatExtension(format));
        std::string error;
        ASSERT_EQ(writeSubtitles(path, cues, format, {.title = "out"}, &error), 0) << error;
        // Searches the whole file, so this shows that the piece is present, not that it comes
        // first.
        EXPECT_NE(quillon::test::readFileBytes(path).find(head), std::string::npos) << path;
    }
    std::string error;
    // The folder "missing" was not created and the writer does not make it; the result is -1 and
    // the message names the path.
    EXPECT_EQ(writeSubtitles(dir.file("missing/out.srt"), cues, SubtitleFormat::SubRip, {.title = "out"}, &error), -1);
    EXPECT_NE(error.find("missing/out.srt"), std::string::npos) << error;
}

TEST(SubtitleFormat, WritesBackInTheEncodingAFileWasReadIn)
{
    quillon::test::TempDir dir;
    ASSERT_TRUE(dir.valid());
    ASSERT_TRUE(quillon::text::setCodePage("UTF-8"));
    // The line break in the text shows how each format writes it: CRLF in SubRip, \N in ASS.
    SubtitleList cues {quillon::test::makeCue(1, TimeCode::fromSeconds(1), TimeCode::fromSeconds(2), "中文\nline")};
    const std::string srt = "1\r\n00:00:01,000 --> 00:00:02,000\r\n中文\r\nline\r\n\r\n";
    const auto gbk = [](const std::string& s) { return quillon::text::convertEncoding(s, "UTF-8", "GBK"); };
    const struct {
        SubtitleFormat format;
        const char* encoding;
        // The UTF-8 row asks for a mark and expects EF BB BF. The UTF-16LE row expects FF FE
        // although this is false.
        bool mark;
        std::string expectedStart;
    } cases[] = {
        {SubtitleFormat::SubRip, "GBK", false, gbk(srt)},
        {SubtitleFormat::SubRip, "UTF-8", true, "\xEF\xBB\xBF" + srt},
        {SubtitleFormat::SubRip, "UTF-16LE", false, "\xFF\xFE" + quillon::text::convertEncoding(srt, "UTF-8", "UTF-16LE")},
        {SubtitleFormat::Ass, "GBK", false, gbk("[Script Info]\r\n")},
        {SubtitleFormat::WebVtt, "GBK", false, "WEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r\n中文\r\n"}, // always UTF-8
    };
    for (const auto& c : cases) {
        std::string path = dir.file(std::string("out") + subtitleFormatExtension(c.format));
        SubtitleSaveOptions options;
        options.encoding = c.encoding;
        options.byteOrderMark = c.mark;
        ASSERT_EQ(writeSubtitles(path, cues, c.format, options), 0);
        std::string written = quillon::test::readFileBytes(path);
        // Just the beginning is compared; a file shorter than expected fails the comparison
        // without an exception.
        EXPECT_EQ(written.substr(0, c.expectedStart.size()), c.expectedStart) << c.encoding;
        if (c.format == SubtitleFormat::Ass) {
            EXPECT_NE(written.find(gbk(",中文\\Nline\r\n")), std::string::npos);
        }
    }

    // What a target encoding cannot hold is found, with its cue and line.
    cues.push_back(quillon::test::makeCue(2, TimeCode::fromSeconds(3), TimeCode::fromSeconds(4), "ok 们\nsmile 😀 and 𠀀"));
    // Positions count from 0 and lines from 1, so {1, 2} is the second line of the second cue. GBK
    // holds 们 and stops at the emoji, while BIG5 lacks 们 and stops a line earlier. The last
    // character is not reported, since the emoji precedes it.
    const struct {
        const char* encoding;
        std::optional<size_t> position;
        size_t line;
        const char* character;
    } fits[] = {
        {"GBK", 1, 2, "😀"}, {"BIG5", 1, 1, "们"}, {"GB18030", std::nullopt, 0, ""}, {"UTF-16LE", std::nullopt, 0, ""},
        {"UTF-8", std::nullopt, 0, ""},
    };
    for (const auto& f : fits) {
        auto unfit = firstUnencodable(cues, f.encoding);
        // Has to stop on a mismatch, as the block below dereferences f.position.
        ASSERT_EQ(unfit.has_value(), f.position.has_value()) << f.encoding;
        if (unfit) {
            EXPECT_EQ(unfit->position, *f.position) << f.encoding;
            EXPECT_EQ(unfit->line, f.line) << f.encoding;
            EXPECT_EQ(unfit->character, f.character) << f.encoding;
        }
    }
    quillon::text::setCodePage("GBK");
}
