// Opening subtitle files of every format the editor reads: what comes out must be what
// the file says (times to the millisecond, lines, an ASS script's styles), whatever its
// encoding; a file that is no subtitle file is refused with the reason.

#include "media/subtitle_document.h"
#include "subtitle/ass_writer.h"
#include "subtitle/subtitle_format.h"
#include "subtitle/time_arithmetic.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace quillon::subtitle;
using quillon::media::readSubtitleBytes;
using quillon::media::readSubtitleDocument;
using quillon::test::readFileBytes;
using quillon::test::TempDir;
using quillon::test::writeFileBytes;

namespace {

// Expected and actual cues meet in this form: plain milliseconds and UTF-8, so the tables below
// can be written without TimeCode values and without regard to the code page in force.
struct Cue {
    int64_t startMs;
    int64_t endMs;
    std::string text; // UTF-8
};

// Opened texts arrive in the current code page, so they are turned back into UTF-8 here. Call it
// before switching the code page again, or the texts are read with the wrong one.
std::vector<Cue> cuesOf(const OpenedSubtitle& opened)
{
    std::vector<Cue> out;
    for (const SubtitleEntry& e : opened.cues)
        out.push_back({toMilliseconds(e.start), toMilliseconds(e.end), quillon::text::codePageToUtf8(e.text)});
    return out;
}

// Joining the list into one string makes a single comparison cover count, order, times and text,
// and a failure prints both lists whole. A cue from 1001 to 2002 becomes "1001-2002 [One\nTwo]"
// and a line end.
std::string describe(const std::vector<Cue>& cues)
{
    std::string out;
    for (const Cue& c : cues)
        out += std::to_string(c.startMs) + "-" + std::to_string(c.endMs) + " [" + c.text + "]\n";
    return out;
}

// The argument must already be UTF-8; ASCII parts such as WEBVTT or the time line keep their
// bytes, so the format stays recognisable.
std::string toGbk(const std::string& utf8)
{
    return quillon::text::convertEncoding(utf8, "UTF-8", "GBK");
}

// Stops right after the Format line of [Events], so a test appends Dialogue lines directly. Their
// values must follow that order, with the text last. It defines the one style Sign; events that
// name Default refer to a style not listed here.
const std::string kAssHeader = "[Script Info]\r\nTitle: x\r\nScriptType: v4.00+\r\nPlayResX: 640\r\nPlayResY: 360\r\n\r\n"
                               "[V4+ Styles]\r\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                               "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, "
                               "Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, "
                               "Encoding\r\nStyle: Sign,Serif,30,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,"
                               "100,100,0,0,1,2,0,8,10,10,10,1\r\n\r\n[Events]\r\nFormat: Layer, Start, End, Style, "
                               "Name, MarginL, MarginR, MarginV, Effect, Text\r\n";

// The code page is global state that outlives a test, and the expected texts are UTF-8, so it is
// set before each test of this fixture and put back afterwards.
class SubtitleDocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.valid());
        ASSERT_TRUE(quillon::text::setCodePage("UTF-8"));
    }
    // Runs even when a failed ASSERT leaves the test body early, so the switch to GBK in one test
    // does not reach the next.
    void TearDown() override { quillon::text::setCodePage("UTF-8"); }
    TempDir m_dir;
};

} // namespace

// Two cases share the name a.sub but hold MicroDVD and SubViewer, so the extension alone cannot
// settle the format; the content has to.
TEST_F(SubtitleDocumentTest, ReadsEachFormatToTheMillisecondWithItsLines)
{
    // MicroDVD counts frames: its first line {1}{1}25 gives the rate and is no cue, so {25}{50} is
    // 1000 to 2000 ms. In ASS, \N becomes a line end, \h a blank, override tags vanish, and commas
    // in the last field belong to the text. WebVTT drops the cue identifier and settings, and
    // accepts a time without hours.
    const struct {
        const char* name;
        std::string file;
        std::string bytes;
        std::string format;
        // TTML times are relative to the div, which begins at 1s: 0.500 becomes 1500. With 25
        // frames a second 00:00:03:05 is 3200 ms, plus 1000 gives 4200; 20000000 ticks at 10000000
        // a second add 2000, so it ends at 6200. In SAMI the &nbsp; at 2500 ends the first cue
        // without making one, and the last cue, with nothing after it, gets five seconds: 3000 to
        // 8000.
        std::vector<Cue> expected;
    } cases[] = {
        {"SubRip by our reader", "a.srt", "1\r\n00:00:01,001 --> 00:00:02,002\r\nOne\r\nTwo\r\n\r\n", "srt",
         {{1001, 2002, "One\nTwo"}}},
        {"ASS with tags and breaks", "a.ass",
         kAssHeader + "Dialogue: 0,0:00:01.50,0:00:02.25,Sign,,0,0,0,,{\\i1}Hi{\\i0}\\Nthere\\hyou\r\n"
                      "Dialogue: 1,1:00:00.00,1:00:01.00,Default,,0,0,0,,late, with commas\r\n",
         "ass",
         {{1500, 2250, "Hi\nthere you"}, {3600000, 3601000, "late, with commas"}}},
        {"WebVTT with a mark, settings and markup", "a.vtt",
         "\xEF\xBB\xBFWEBVTT\r\n\r\nid1\r\n00:01.234 --> 00:02.345 align:start\r\n<i>\xE4\xB8\xAD</i> &amp; b\r\nline 2\r\n\r\n"
         "01:00:00.007 --> 01:00:00.999\r\nc\r\n",
         "webvtt",
         {{1234, 2345, "\xE4\xB8\xAD & b\nline 2"}, {3600007, 3600999, "c"}}},
        {"MicroDVD at its own frame rate", "a.sub", "{1}{1}25\r\n{25}{50}One|Two\r\n{75}{100}Three\r\n{125}{150}Four\r\n",
         "microdvd",
         {{1000, 2000, "One\nTwo"}, {3000, 4000, "Three"}, {5000, 6000, "Four"}}},
        {"SubViewer", "a.sub",
         "[INFORMATION]\r\n[TITLE]x\r\n[END INFORMATION]\r\n[SUBTITLE]\r\n00:00:01.50,00:00:03.00\r\nOne[br]Two\r\n\r\n"
         "00:00:04.00,00:00:05.00\r\nThree\r\n",
         "subviewer",
         {{1500, 3000, "One\nTwo"}, {4000, 5000, "Three"}}},
        {"TTML with offsets, frames, spans and breaks", "a.ttml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tt xmlns=\"http://www.w3.org/ns/ttml\" "
         "xmlns:ttp=\"http://www.w3.org/ns/ttml#parameter\" ttp:frameRate=\"25\" ttp:tickRate=\"10000000\">\n"
         "<body><div begin=\"1s\">\n"
         "  <p begin=\"00:00:00.500\" end=\"00:00:01.750\">One <span tts:fontStyle=\"italic\">two</span><br/>\n"
         "     three &amp; four</p>\n"
         "  <p begin=\"00:00:03:05\" dur=\"20000000t\">\xE4\xB8\xAD</p>\n"
         "</div></body></tt>\n",
         "ttml",
         {{1500, 2750, "One two\nthree & four"}, {4200, 6200, "\xE4\xB8\xAD"}}},
        {"SAMI, the last cue open-ended", "a.smi",
         "<SAMI><BODY>\r\n<SYNC Start=1000><P Class=ENCC>One<br>Two\r\n<SYNC Start=2500><P Class=ENCC>&nbsp;\r\n"
         "<SYNC Start=3000><P Class=ENCC>Three\r\n</BODY></SAMI>\r\n",
         "sami",
         {{1000, 2500, "One\nTwo"}, {3000, 8000, "Three"}}},
    };
    for (const auto& c : cases) {
        OpenedSubtitle opened = readSubtitleBytes(c.bytes, c.file);
        // Stops here on a refusal, since comparing an unopened document would only add noise; the
        // failure code and detail say why.
        ASSERT_TRUE(opened.opened) << c.name << ": " << static_cast<int>(opened.failure) << " " << opened.detail;
        EXPECT_EQ(opened.format, c.format) << c.name;
        EXPECT_EQ(describe(cuesOf(opened)), describe(c.expected)) << c.name;
    }
}

// The same two characters go in as GBK, UTF-16 and marked UTF-8, and must come out alike, with the
// encoding that was found reported beside them.
TEST_F(SubtitleDocumentTest, AnyEncodingIsDecodedTheWayTheSubRipReaderDoes)
{
    // Both scripts hold one cue from 1000 to 2000 ms with the same text, so one set of checks
    // serves the whole table.
    const std::string vtt = "WEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r\n\xE4\xB8\xAD\xE6\x96\x87\r\n";
    const std::string ass = kAssHeader + "Dialogue: 0,0:00:01.00,0:00:02.00,Sign,,0,0,0,,\xE4\xB8\xAD\xE6\x96\x87\r\n";
    // The table puts the bytes FF FE in front of this text, the mark for little-endian UTF-16.
    const std::string utf16 = quillon::text::convertEncoding(vtt, "UTF-8", "UTF-16LE");
    const struct {
        const char* name;
        std::string file;
        std::string bytes;
        const char* encoding;
    } cases[] = {
        {"GBK WebVTT", "a.vtt", toGbk(vtt), "GBK"},
        {"GBK ASS", "a.ass", toGbk(ass), "GBK"},
        {"UTF-16 WebVTT", "a.vtt", std::string("\xFF\xFE", 2) + utf16, "UTF-16LE"},
        {"UTF-8 ASS with a mark", "a.ass", "\xEF\xBB\xBF" + ass, "UTF-8"},
    };
    for (const auto& c : cases) {
        OpenedSubtitle opened = readSubtitleBytes(c.bytes, c.file);
        ASSERT_TRUE(opened.opened) << c.name << ": " << opened.detail;
        EXPECT_EQ(opened.decoding.encoding, c.encoding) << c.name;
        ASSERT_EQ(opened.cues.size(), 1u) << c.name;
        // Compared without conversion, which works because SetUp made UTF-8 the code page.
        EXPECT_EQ(opened.cues[0].text, "\xE4\xB8\xAD\xE6\x96\x87") << c.name;
        EXPECT_EQ(toMilliseconds(opened.cues[0].start), 1000) << c.name;
    }

    // In a GBK code page the texts arrive in GBK.
    ASSERT_TRUE(quillon::text::setCodePage("GBK"));
    OpenedSubtitle opened = readSubtitleBytes(vtt, "a.vtt");
    ASSERT_EQ(opened.cues.size(), 1u);
    // The same two characters, now two bytes each instead of three. The raw text is compared
    // because cuesOf would convert it back to UTF-8 and hide the difference.
    EXPECT_EQ(opened.cues[0].text, "\xD6\xD0\xCE\xC4");
}

// Follows a script through reading, writing and reading again: first the parsed parts, then the
// written lines, then equality of both readings.
TEST_F(SubtitleDocumentTest, AnAssScriptSavedAgainKeepsItsStylesAndEvents)
{
    // The first event fills the fields with distinct values, among them an effect with semicolons,
    // so a lost or swapped field shows up. The second leaves them at their plain values.
    const std::string source = kAssHeader
        + "Dialogue: 3,0:00:01.00,0:00:02.00,Sign,Narrator,11,22,33,Scroll up;1;2,Top text\r\n"
          "Dialogue: 0,0:00:03.00,0:00:04.50,Default,,0,0,0,,Plain\r\n";
    OpenedSubtitle opened = readSubtitleBytes(source, "in.ass");
    ASSERT_TRUE(opened.opened) << opened.detail;
    EXPECT_EQ(opened.writable, SubtitleFormat::Ass);
    // Title and ScriptType are not kept in info, and its lines end in a bare line feed; the check
    // on the written file expects CRLF again.
    EXPECT_EQ(opened.ass.info, "PlayResX: 640\nPlayResY: 360\n");
    ASSERT_EQ(opened.cues.size(), 2u);
    // What is left of the Dialogue line once Start, End and Text are taken out, since the entry
    // holds those itself. The order is layer, style, name, three margins, effect.
    EXPECT_EQ(opened.cues[0].assFields, "3,Sign,Narrator,11,22,33,Scroll up;1;2");

    std::string path = m_dir.file("out.ass");
    SubtitleSaveOptions options;
    options.title = "out";
    // The options hold a pointer, not a copy, so opened must stay alive until writeSubtitles
    // returns.
    options.ass = &opened.ass;
    ASSERT_EQ(writeSubtitles(path, opened.cues, SubtitleFormat::Ass, options), 0);
    std::string written = readFileBytes(path);
    EXPECT_NE(written.find("PlayResX: 640\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("Style: Sign,Serif,30,"), std::string::npos) << written;
    // The stored fields are split again around the times: layer 3 goes before them, the style and
    // the rest after.
    EXPECT_NE(written.find("Dialogue: 3,0:00:01.00,0:00:02.00,Sign,Narrator,11,22,33,Scroll up;1;2,Top text\r\n"),
              std::string::npos)
        << written;

    OpenedSubtitle again = readSubtitleDocument(path);
    ASSERT_TRUE(again.opened);
    // Comparing whole lists also covers the second event, which the text searches above leave out.
    EXPECT_EQ(again.cues, opened.cues);
    EXPECT_EQ(again.ass, opened.ass);
}

TEST_F(SubtitleDocumentTest, OurOwnFilesReadBackAsTheyWereWritten)
{
    SubtitleList list;
    // The i % 10 term runs through the last millisecond digits 0 to 9, which is what shows
    // rounding or truncation. Starts lie about 2500 ms apart and cues last 2000, so none overlap:
    // cue 0 is 1000 to 3000, cue 1 is 3501 to 5501.
    for (int i = 0; i < 40; ++i) {
        SubtitleEntry e;
        e.index = i + 1;
        e.start = fromMilliseconds(1000 + i * 2500 + i % 10);
        e.end = fromMilliseconds(3000 + i * 2500 + i % 10);
        // Indexes divisible by three get two lines and non-ASCII text, so line breaks and encoding
        // are tried in each format.
        e.text = i % 3 ? "line " + std::to_string(i) : "two\nlines \xE4\xB8\xAD " + std::to_string(i);
        list.push_back(e);
    }
    for (SubtitleFormat format : {SubtitleFormat::SubRip, SubtitleFormat::Ass, SubtitleFormat::WebVtt}) {
        std::string path = m_dir.file(std::string("ours") + subtitleFormatExtension(format));
        ASSERT_EQ(writeSubtitles(path, list, format, {.title = "ours"}), 0);
        OpenedSubtitle opened = readSubtitleDocument(path);
        ASSERT_TRUE(opened.opened) << path << ": " << opened.detail;
        EXPECT_EQ(opened.writable, format) << path;
        // Must stop on a mismatch, because the loop below indexes the opened cues by the size of
        // list.
        ASSERT_EQ(opened.cues.size(), list.size()) << path;
        // ASS keeps centiseconds.
        const int64_t precision = format == SubtitleFormat::Ass ? 10 : 1;
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(opened.cues[i].text, list[i].text) << path << " " << i;
            // Integer division cuts off the digit ASS cannot hold: for i = 13 the start 33503
            // becomes 33503 / 10 * 10 = 33500. With precision 1 the value stays as it is.
            EXPECT_EQ(toMilliseconds(opened.cues[i].start), toMilliseconds(list[i].start) / precision * precision)
                << path << " " << i;
            EXPECT_EQ(toMilliseconds(opened.cues[i].end), toMilliseconds(list[i].end) / precision * precision)
                << path << " " << i;
        }
    }
}

// Separates bytes that are no text, text in no known format, a recognised format that is broken,
// and paths that cannot be read.
TEST_F(SubtitleDocumentTest, WhatIsNoSubtitleFileIsRefusedWithTheReason)
{
    // The length 28 is given because the header contains NUL bytes; without it the string would
    // end after "RIFF$".
    std::string wave("RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x80\x3e\x00\x00", 28);
    wave.append(64, '\0');
    const struct {
        const char* name;
        std::string file;
        std::string bytes;
        // None marks the one case that opens: its script header is recognised, so having no events
        // gives an empty document rather than a refusal.
        SubtitleReadFailure failure;
    } cases[] = {
        {"a sound file named .srt", "talk.srt", wave, SubtitleReadFailure::NotText},
        {"a transcript named .ass", "talk.ass", "first line\nsecond line\n", SubtitleReadFailure::UnknownFormat},
        {"a transcript named .srt", "talk.srt", "just\nsome\nwords\nhere\n", SubtitleReadFailure::UnknownFormat},
        {"TTML that is no well-formed XML", "talk.ttml",
         "<tt xmlns=\"http://www.w3.org/ns/ttml\"><body><p begin=\"1s\" end=\"2s\">a</body>",
         SubtitleReadFailure::Damaged},
        {"an ASS script without events", "talk.ass", "[Script Info]\r\nScriptType: v4.00+\r\n\r\n[Events]\r\nFormat: x\r\n",
         SubtitleReadFailure::None},
    };
    for (const auto& c : cases) {
        OpenedSubtitle opened = readSubtitleBytes(c.bytes, c.file);
        EXPECT_EQ(opened.failure, c.failure) << c.name << ": " << opened.detail;
        // Ties the flag to the reason: a document is opened exactly when no failure is set.
        EXPECT_EQ(opened.opened, c.failure == SubtitleReadFailure::None) << c.name;
        EXPECT_TRUE(opened.cues.empty()) << c.name;
    }

    // Empty files open as empty documents in the format their name says.
    OpenedSubtitle empty = readSubtitleBytes("", "new.vtt");
    EXPECT_TRUE(empty.opened);
    EXPECT_EQ(empty.writable, SubtitleFormat::WebVtt);

    // From here the path version is used, as these failures arise on disk before there are bytes
    // to judge. A folder gives the same reason as a missing file.
    OpenedSubtitle missing = readSubtitleDocument(m_dir.file("missing.ass"));
    EXPECT_EQ(missing.failure, SubtitleReadFailure::Unreadable);
    EXPECT_FALSE(missing.detail.empty());
    EXPECT_EQ(readSubtitleDocument(m_dir.path().string()).failure, SubtitleReadFailure::Unreadable);
}
