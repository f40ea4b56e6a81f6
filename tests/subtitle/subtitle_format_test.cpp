#include "subtitle/subtitle_format.h"

#include "text/code_page.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quillon::subtitle;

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
    for (SubtitleFormat f : {SubtitleFormat::SubRip, SubtitleFormat::Ass, SubtitleFormat::WebVtt})
        EXPECT_EQ(subtitleFormatForPath(std::string("x") + subtitleFormatExtension(f)), f);
}

TEST(SubtitleFormat, WritesEachFormatAndSaysWhyNot)
{
    ASSERT_TRUE(quillon::text::setCodePage("UTF-8"));
    quillon::test::TempDir dir;
    SubtitleList cues(1);
    cues[0].index = 1;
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
        EXPECT_NE(quillon::test::readFileBytes(path).find(head), std::string::npos) << path;
    }
    std::string error;
    EXPECT_EQ(writeSubtitles(dir.file("missing/out.srt"), cues, SubtitleFormat::SubRip, {.title = "out"}, &error), -1);
    EXPECT_NE(error.find("missing/out.srt"), std::string::npos) << error;
}
