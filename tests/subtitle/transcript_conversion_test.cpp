#include "subtitle/transcript_conversion.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace quillon::subtitle;
using quillon::test::readFileBytes;
using quillon::test::writeFileBytes;

namespace {

const std::string kUtf8Text = "\xE4\xB8\xAD\xE6\x96\x87\r\nline two\n";
const std::string kGbkText = "\xD6\xD0\xCE\xC4\r\nline two\n";

class TranscriptConversionTest : public quillon::test::GbkFolderTest {};

} // namespace

TEST_F(TranscriptConversionTest, ConvertsUtf8WithOrWithoutMark)
{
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
    writeFileBytes(source, std::string("a\0b\xE4\xB8\xAD", 6));
    ASSERT_EQ(ConvertTranscriptToAnsi(source, source + ".txt"), kTranscriptConverted);
    EXPECT_EQ(readFileBytes(source + ".txt"), std::string("a\0b\xD6\xD0", 5));
}

TEST_F(TranscriptConversionTest, LeavesNonUtf8AloneAndWritesNothing)
{
    std::string source = m_dir.file("gbk.txt");
    writeFileBytes(source, kGbkText);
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
    writeFileBytes(m_dir.file("taken.txt/keep"), "keep");
    EXPECT_EQ(ConvertTranscriptToAnsi(source, m_dir.file("taken.txt")), kTranscriptNotConverted);
    EXPECT_EQ(readFileBytes(m_dir.file("taken.txt/keep")), "keep");
    EXPECT_EQ(m_dir.entryCount(), 2u) << "no temporary file left behind";
}
