/*
 * Checks the conversion of a transcript file into the current code page, written to a separate
 * target file. ConvertTranscriptToAnsi gives just a result code, while convertTranscript also
 * names the encoding it found or the line it could not decode. The tests write raw bytes, convert,
 * then look at the target: its bytes on success, its absence or unchanged state otherwise. The
 * code page decides the outcome, so it is set before each conversion.
 */
#include "subtitle/transcript_conversion.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace quillon::subtitle;
using quillon::test::readFileBytes;
using quillon::test::writeFileBytes;

namespace {

// The same text in two encodings. The first line ends in CRLF and the second in LF, so a
// conversion that evened out line ends would fail.
const std::string kUtf8Text = "\xE4\xB8\xAD\xE6\x96\x87\r\nline two\n";
const std::string kGbkText = "\xD6\xD0\xCE\xC4\r\nline two\n";

class TranscriptConversionTest : public quillon::test::GbkFolderTest {};

} // namespace

TEST_F(TranscriptConversionTest, ConvertsUtf8WithOrWithoutMark)
{
    // Both passes use the same names, so the second converts onto a target that already exists.
    for (const std::string& prefix : {std::string(), std::string("\xEF\xBB\xBF")}) {
        std::string source = m_dir.file("a.txt");
        std::string target = source + ".txt";
        writeFileBytes(source, prefix + kUtf8Text);
        EXPECT_EQ(ConvertTranscriptToAnsi(source, target), kTranscriptConverted);
        // Line ends and everything else pass through untouched; the mark is dropped.
        EXPECT_EQ(readFileBytes(target), kGbkText);
    }
}

TEST_F(TranscriptConversionTest, ConvertsUtf16ByItsMark)
{
    // "中文\r\nab" in either byte order.
    const std::string little("\xFF\xFE\x2D\x4E\x87\x65\r\0\n\0a\0b\0", 14);
    // Both lengths are 14: two bytes of mark and six characters of two bytes. They must be given,
    // because the NUL bytes would end the literal early.
    const std::string big("\xFE\xFF\x4E\x2D\x65\x87\0\r\0\n\0a\0b", 14);
    for (const std::string& bytes : {little, big}) {
        std::string source = m_dir.file("wide.txt");
        writeFileBytes(source, bytes);
        ASSERT_EQ(ConvertTranscriptToAnsi(source, source + ".txt"), kTranscriptConverted);
        EXPECT_EQ(readFileBytes(source + ".txt"), "\xD6\xD0\xCE\xC4\r\nab");
    }
}

TEST_F(TranscriptConversionTest, KeepsBytesAfterANul)
{
    std::string source = m_dir.file("nul.txt");
    // Six bytes go in, a, NUL, b and one three-byte character; five come out, as that character
    // takes two bytes in GBK.
    writeFileBytes(source, std::string("a\0b\xE4\xB8\xAD", 6));
    ASSERT_EQ(ConvertTranscriptToAnsi(source, source + ".txt"), kTranscriptConverted);
    EXPECT_EQ(readFileBytes(source + ".txt"), std::string("a\0b\xD6\xD0", 5));
}

TEST_F(TranscriptConversionTest, LeavesNonUtf8AloneAndWritesNothing)
{
    std::string source = m_dir.file("gbk.txt");
    writeFileBytes(source, kGbkText);
    // D6 opens a two-byte UTF-8 sequence, but D0 cannot continue it. The text already suits the
    // GBK code page, so there is nothing to write.
    EXPECT_EQ(ConvertTranscriptToAnsi(source, source + ".txt"), kTranscriptNotUtf8);
    EXPECT_FALSE(std::filesystem::exists(source + ".txt"));
}

TEST_F(TranscriptConversionTest, FailuresLeaveTheTargetAsItWas)
{
    std::string source = m_dir.file("a.txt");
    writeFileBytes(source, kUtf8Text);

    EXPECT_EQ(ConvertTranscriptToAnsi(m_dir.file("missing.txt"), m_dir.file("out.txt")), kTranscriptNotConverted);
    EXPECT_EQ(ConvertTranscriptToAnsi(m_dir.path().string(), m_dir.file("out.txt")), kTranscriptNotConverted)
        << "a folder is not a transcript";
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("out.txt")));

    EXPECT_EQ(ConvertTranscriptToAnsi(source, m_dir.file("no/such/folder/out.txt")), kTranscriptNotConverted);

    // A folder in the target's place stays a folder.
    std::filesystem::create_directory(m_dir.file("taken.txt"));
    // A file inside makes a replaced or emptied folder noticeable.
    writeFileBytes(m_dir.file("taken.txt/keep"), "keep");
    EXPECT_EQ(ConvertTranscriptToAnsi(source, m_dir.file("taken.txt")), kTranscriptNotConverted);
    EXPECT_EQ(readFileBytes(m_dir.file("taken.txt/keep")), "keep");
    // The two entries are a.txt and taken.txt; the file inside the folder is not counted.
    EXPECT_EQ(m_dir.entryCount(), 2u) << "no temporary file left behind";
}

TEST(TranscriptDetectionTest, TextNotInTheCodePageIsDecodedByDetectionOrRefusedByLine)
{
    quillon::test::TempDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string emoji = "ok \xF0\x9F\x98\x80\n";
    // The same GBK bytes are converted under UTF-8, where they are found to be GB18030, but left
    // alone under GBK. Undecodable input reports no encoding and names the first bad line, counted
    // from 1.
    const struct {
        const char* codePage;
        std::string bytes;
        int result;
        const char* encoding;
        std::string written; // when converted
        const char* error;   // a part of it, when refused
    } cases[] = {
        // A GBK transcript in a UTF-8 locale used to go up as it was, garbled.
        {"UTF-8", kGbkText, kTranscriptConverted, "GB18030", kUtf8Text, nullptr},
        {"GBK", kGbkText, kTranscriptNotUtf8, "GBK", "", nullptr},
        // Four-byte UTF-8 is UTF-8, not GB18030 (which would read it as other hanzi).
        {"UTF-8", emoji, kTranscriptConverted, "UTF-8", emoji, nullptr},
        {"UTF-8", "line one\n\x80\x80\x80\xFF\n", kTranscriptUndecodable, "", "", "line 2 "},
        {"GBK", "a\nb\n\xFF\xFF\n", kTranscriptUndecodable, "", "", "line 3 "},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(quillon::text::setCodePage(c.codePage));
        std::string source = dir.file("t.txt");
        std::string target = dir.file("t.txt.txt");
        // The cases share one target name, so a file left by an earlier conversion would spoil the
        // existence check below.
        std::filesystem::remove(target);
        writeFileBytes(source, c.bytes);
        TranscriptConversion got = convertTranscript(source, target);
        EXPECT_EQ(got.result, c.result) << c.codePage << " " << testing::PrintToString(c.bytes);
        EXPECT_EQ(got.encoding, c.encoding) << testing::PrintToString(c.bytes);
        EXPECT_EQ(std::filesystem::exists(target), c.result == kTranscriptConverted);
        if (c.result == kTranscriptConverted) {
            EXPECT_EQ(readFileBytes(target), c.written);
        }
        if (c.error) {
            EXPECT_NE(got.error.find(c.error), std::string::npos) << got.error;
        }
    }
    // Puts the code page back to GBK, since the table leaves whichever page its last case chose.
    quillon::text::setCodePage("GBK");
}
