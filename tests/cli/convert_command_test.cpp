// quillon-cli convert, run as the built program.

#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using quillon::test::ChildResult;
using quillon::test::readFileBytes;
using quillon::test::runChild;
using quillon::test::TempDir;
using quillon::test::writeFileBytes;

namespace {

const std::string kCli = std::string(QUILLON_BUILD_DIR) + "/src/cli/quillon-cli";

// Two cues in GBK, as the program's own SubRip files are on the target systems.
const std::string kGbkSubRip = "1\r\n00:00:01,000 --> 00:00:02,999\r\n\xD6\xD0\xCE\xC4\r\n\r\n"
                               "2\r\n01:00:03,005 --> 01:00:04,000\r\nplain\r\n\r\n";

// Gives each test its own scratch folder with a GBK SubRip file in it, and runs the built program
// there as a child process, so that exit code, output and error text are checked as a user would
// meet them.
class ConvertCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a missing program is
        // reported once and not as a string of odd mismatches.
        ASSERT_TRUE(m_dir.valid());
        ASSERT_EQ(::access(kCli.c_str(), X_OK), 0) << kCli << " is not built";
        // File names on the command line are UTF-8 whatever the caller's locale.
        ::setenv("LC_ALL", "C.UTF-8", 1);
        m_input = m_dir.file("in.srt");
        writeFileBytes(m_input, kGbkSubRip);
    }

    ChildResult convert(std::vector<std::string> args)
    {
        // The arguments are taken by value, so the program and its subcommand can be put in front
        // without touching the caller's list.
        args.insert(args.begin(), {kCli, "convert"});
        return runChild(args, m_dir.path());
    }

    static void expectOneErrorLine(const ChildResult& r)
    {
        // Exactly one line break means one message. The search from position 0 backwards can only
        // match at the very start, so the program's name must open it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("quillon-cli: ", 0), 0u) << r.err;
    }

    TempDir m_dir;
    std::string m_input;
};

} // namespace

TEST_F(ConvertCommandTest, WritesTheFormatTheExtensionNames)
{
    // The capitals are deliberate: the format must be found whatever the extension's case.
    std::string vtt = m_dir.file("out.VTT");
    ChildResult r = convert({"--codepage", "GBK", m_input, vtt});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The GBK text comes out as UTF-8, the cue numbers go and the decimal comma becomes a point.
    EXPECT_EQ(readFileBytes(vtt), "WEBVTT\r\n\r\n"
                                  "00:00:01.000 --> 00:00:02.999\r\n\xE4\xB8\xAD\xE6\x96\x87\r\n\r\n"
                                  "01:00:03.005 --> 01:00:04.000\r\nplain\r\n\r\n");

    // The ASS title is the output's name without folder and extension.
    std::string ass = m_dir.file("\xE6\xB5\x8B\xE8\xAF\x95.Ass"); // 测试.Ass
    // Options may also follow the file names and take their value after an equals sign.
    r = convert({m_input, ass, "--codepage=GBK"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string text = readFileBytes(ass);
    EXPECT_NE(text.find("\r\nTitle: \xE6\xB5\x8B\xE8\xAF\x95\r\n"), std::string::npos);
    // ASS times hold hundredths, and the rest is cut off, not rounded: 2,999 becomes 2.99 and, in
    // the next cue, 3,005 becomes 3.00.
    EXPECT_NE(text.find("\r\nDialogue: 0,0:00:01.00,0:00:02.99,Default,,0,0,0,,\xE4\xB8\xAD\xE6\x96\x87\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("\r\nDialogue: 0,1:00:03.00,1:00:04.00,Default,,0,0,0,,plain\r\n"), std::string::npos);

    // SubRip to SubRip gives the same bytes back, the GBK text untouched.
    std::string srt = m_dir.file("copy.srt");
    r = convert({"--codepage", "GBK", m_input, srt});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Unlike the two formats above, SubRip is written in the code page given, so the bytes match
    // the input's.
    EXPECT_EQ(readFileBytes(srt), kGbkSubRip);
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(ConvertCommandTest, ReportsFailuresAndKeepsFiles)
{
    ChildResult r = convert({m_dir.file("missing.srt"), m_dir.file("out.vtt")});
    EXPECT_NE(r.exitCode, 0);
    expectOneErrorLine(r);
    EXPECT_NE(r.err.find("missing.srt"), std::string::npos) << r.err;
    // A failed run must not leave an empty output file behind.
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("out.vtt")));

    // The input is good here, so the failure comes from the output's extension alone.
    r = convert({m_input, m_dir.file("out.txt")});
    EXPECT_NE(r.exitCode, 0);
    expectOneErrorLine(r);
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("out.txt")));

    // Missing folders are not created on the way to the output.
    r = convert({m_input, m_dir.file("no/such/folder/out.srt")});
    EXPECT_NE(r.exitCode, 0);
    expectOneErrorLine(r);

    // A folder where the output should go is left as it is.
    std::filesystem::create_directory(m_dir.file("taken.ass"));
    r = convert({m_input, m_dir.file("taken.ass")});
    EXPECT_NE(r.exitCode, 0);
    expectOneErrorLine(r);
    EXPECT_TRUE(std::filesystem::is_directory(m_dir.file("taken.ass")));
}

TEST_F(ConvertCommandTest, CommandLineMistakes)
{
    // Mistakes on the command line share one fixed exit code, whereas the failures of the test
    // above only have to be non-zero.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{},80},
        {{"only-one.srt"},80},
        {{"a.srt", "b.srt", "c.srt"},80},
        {{"--codepage", "NO-SUCH-CHARSET", "a.srt", "b.srt"},80},
        {{"--codepage"},80},
        {{"--bogus", "a.srt", "b.srt"},80},
    };
    for (const Case& c : cases) {
        ChildResult r = convert(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << testing::PrintToString(c.args);
        // Any text will do here; the one-line rule is not applied to these messages.
        EXPECT_FALSE(r.err.empty()) << testing::PrintToString(c.args);
    }

    ChildResult help = convert({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // Help that was asked for goes to standard output and counts as success.
    EXPECT_NE(help.out.find("usage: quillon-cli convert"), std::string::npos) << help.out;
}

TEST_F(ConvertCommandTest, ReadsEveryFormatTheEditorOpens)
{
    // A GBK WebVTT with a cue of two lines, in a UTF-8 locale: the lines and the text survive.
    std::string vtt = m_dir.file("in.vtt");
    // These bytes are GBK although the option below says UTF-8, so the reader has to work out the
    // input's encoding by itself.
    writeFileBytes(vtt, "WEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.500\r\n\xD6\xD0\xCE\xC4\r\nsecond\r\n");
    std::string srt = m_dir.file("out.srt");
    ChildResult r = convert({"--codepage", "UTF-8", vtt, srt});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The option shows in the output, which is UTF-8. The cue gains a number and a closing blank
    // line that the input lacked.
    EXPECT_EQ(readFileBytes(srt), "1\r\n00:00:01,000 --> 00:00:02,500\r\n\xE4\xB8\xAD\xE6\x96\x87\r\nsecond\r\n\r\n");

    // ASS to ASS keeps the script's styles and the line's style.
    std::string ass = m_dir.file("in.ass");
    // Layer 1 and the style Sign differ from the 0 and Default written for cues from SubRip, so a
    // line rebuilt from defaults would be noticed.
    writeFileBytes(ass, "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 640\r\nPlayResY: 360\r\n\r\n[V4+ Styles]\r\n"
                        "Format: Name, Fontname, Fontsize\r\nStyle: Sign,Serif,30\r\n\r\n[Events]\r\n"
                        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n"
                        "Dialogue: 1,0:00:01.00,0:00:02.00,Sign,,0,0,0,,top\r\n");
    std::string copy = m_dir.file("copy.ass");
    r = convert({ass, copy});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string text = readFileBytes(copy);
    // Single lines are searched for, which leaves the rest of the script free to differ from the
    // input.
    EXPECT_NE(text.find("Style: Sign,Serif,30\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Dialogue: 1,0:00:01.00,0:00:02.00,Sign,,0,0,0,,top\r\n"), std::string::npos) << text;

    // A transcript is no subtitle file.
    writeFileBytes(m_dir.file("talk.txt"), "just words\n");
    // The output name is a valid one, so the refusal must come from the input.
    r = convert({m_dir.file("talk.txt"), m_dir.file("talk.srt")});
    EXPECT_NE(r.exitCode, 0);
    expectOneErrorLine(r);
    EXPECT_NE(r.err.find("no subtitle format"), std::string::npos) << r.err;
}
