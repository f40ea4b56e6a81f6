/*
 * Runs small hand-made WAVE images through locateWaveData, WaveFile::load and inspectWaveFile, and
 * requires the three to agree on what is accepted and where the samples lie. Builders produce a
 * correct image first, and the table's rows then damage or extend it at known offsets. Separate
 * tests cover byte order, what a WaveFile holds after a failed load, files above the 32-bit length
 * range and a load that runs out of memory.
 */
#include "media/wave_file.h"
#include "media_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>

namespace quillon::media {
namespace {

using test::Bytes;
using test::Format;

// With the default format the head is 36 bytes and the data chunk header 8, so samples begin at
// 44. The table's byte patches count on this layout: 16 is the format chunk size, 28 the byte
// rate, 32 the block align and 40 the data size.
Bytes canonical(const Bytes& samples = {}, Format f = {})
{
    Bytes b = test::waveHead(f);
    test::appendChunk(b, "data", static_cast<uint32_t>(samples.size()), samples);
    test::fixRiffSize(b);
    return b;
}

// The declared size and the real payload length are separate so that a row can make them disagree.
// Samples land at 36 + 8 + payload + 8: a payload of 26 gives 78, and one of 3 gives 55 because no
// pad byte is added.
Bytes withChunkBeforeData(const std::string& id, uint32_t size, size_t payload)
{
    Bytes b = test::waveHead();
    test::appendChunk(b, id, size, Bytes(payload, 0x5A));
    test::appendChunk(b, "data", 4, {1, 2, 3, 4});
    test::fixRiffSize(b);
    return b;
}

// The offset counts from the start of the image, not from the format chunk. For example, 32 with
// value 4 breaks the block align, which is 2 for 16-bit mono.
Bytes withFmtField(size_t offset, uint16_t value)
{
    Bytes b = canonical({0, 0});
    test::put16(b, offset, value);
    return b;
}

// Images are made by a function, so they are built when the test runs and not while the table is
// initialised. Refused rows leave the offset and size at 0, and the test does not read them there.
struct Case {
    const char* name;
    std::function<Bytes()> make;
    bool accepted;
    int32_t dataOffset = 0;
    int32_t dataSize = 0;
};

// Several rows patch the image after its RIFF size was set and are still accepted, such as the one
// with bytes after the data, so a stale RIFF size is no reason to refuse. A data size of
// 0xFFFFFFFF would turn into -1 in a signed 32-bit field, so it has to be refused before any
// narrowing.
const Case kCases[] = {
    {"canonical_empty_data", [] { return canonical(); }, true, 44, 0},
    {"forty_three_bytes", [] { Bytes b = canonical(); b.pop_back(); return b; }, false},
    {"samples_follow_header", [] { return canonical({1, 2, 3, 4, 5, 6}); }, true, 44, 6},
    {"list_chunk_is_skipped", [] { return withChunkBeforeData("LIST", 26, 26); }, true, 78, 4},
    {"odd_chunk_has_no_pad_byte", [] { return withChunkBeforeData("LIST", 3, 3); }, true, 55, 4},
    {"fact_of_four_is_skipped", [] { return withChunkBeforeData("fact", 4, 4); }, true, 56, 4},
    {"fact_of_eight_is_refused", [] { return withChunkBeforeData("fact", 8, 8); }, false},
    {"chunk_skipping_past_the_end", [] { return withChunkBeforeData("LIST", 0xFFFFFFF0u, 0); }, false},
    {"junk_before_fmt",
     [] {
         // Skips the 12-byte RIFF/WAVE head of the canonical image and puts the rest after a JUNK
         // chunk. The layout is otherwise well formed, so the refusal comes from the format chunk
         // not being first.
         Bytes b;
         test::append(b, "RIFF");
         b.resize(8);
         test::append(b, "WAVE");
         test::appendChunk(b, "JUNK", 4, {0, 0, 0, 0});
         Bytes rest = canonical();
         b.insert(b.end(), rest.begin() + 12, rest.end());
         test::fixRiffSize(b);
         return b;
     },
     false},
    {"not_riff", [] { Bytes b = canonical(); b[3] = 'Z'; return b; }, false},
    {"not_wave", [] { Bytes b = canonical(); b[8] = 'A'; return b; }, false},
    {"float_samples", [] { return canonical({}, Format{3, 1, 16000, 32}); }, false},
    {"extensible_format", [] { return canonical({}, Format{0xFFFE, 2, 48000, 16}); }, false},
    {"twenty_four_bit", [] { return canonical({}, Format{1, 1, 16000, 24}); }, false},
    {"eight_bit_mono", [] { return canonical({0x80}, Format{1, 1, 16000, 8}); }, true, 44, 1},
    {"thirty_two_bit_stereo", [] { return canonical(Bytes(8), Format{1, 2, 44100, 32}); }, true, 44, 8},
    {"no_channels", [] { return canonical({}, Format{1, 0, 16000, 16}); }, false},
    {"byte_rate_inconsistent", [] { Bytes b = canonical(); test::put32(b, 28, 32001); return b; }, false},
    {"block_align_inconsistent", [] { return withFmtField(32, 4); }, false},
    {"fmt_shorter_than_sixteen", [] { Bytes b = canonical(); test::put32(b, 16, 15); return b; }, false},
    {"fmt_of_eighteen",
     [] {
         // Growing the format chunk from 16 to 18 bytes needs both the new size at 16 and two
         // extra bytes at 36, where the chunk used to end. The samples then move from 44 to 46.
         Bytes b = canonical();
         test::put32(b, 16, 18);
         b.insert(b.begin() + 36, {0, 0});
         return b;
     },
     true, 46, 0},
    {"data_past_the_end", [] { Bytes b = canonical({1, 2}); test::put32(b, 40, 100); return b; }, false},
    {"data_size_near_four_gigabytes",
     [] { Bytes b = canonical({1, 2}); test::put32(b, 40, 0xFFFFFFFFu); return b; }, false},
    {"bytes_after_data_ignored",
     [] { Bytes b = canonical({1, 2}); b.insert(b.end(), {9, 9, 9}); return b; }, true, 44, 2},
    {"no_data_chunk", [] { Bytes b = withChunkBeforeData("LIST", 4, 4); b.resize(52); return b; }, false},
    {"chunk_header_cut_short",
     [] { Bytes b = test::waveHead(); test::append(b, "LIST\x04"); b.resize(44); return b; }, false},
    {"big_endian_riff",
     [] {
         // The flag must be given to all three helpers, or the image would mix byte orders.
         Bytes b = test::waveHead({}, true);
         test::appendChunk(b, "data", 2, {0x12, 0x34}, true);
         test::fixRiffSize(b, true);
         return b;
     },
     true, 44, 2},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class WaveImage : public ::testing::TestWithParam<Case> {};

// Each image is checked in memory, through a real file and through the file's chunk
// headers alone, so the three paths agree.
TEST_P(WaveImage, IsAcceptedOrRefusedAsExpected)
{
    const Case& c = GetParam();
    Bytes bytes = c.make();

    std::optional<WaveLayout> layout = locateWaveData(bytes.data(), bytes.size());
    // Being an ASSERT, this also guards the dereference of layout further down: an accepted row
    // gets there only with a value.
    ASSERT_EQ(layout.has_value(), c.accepted);

    test::Scratch scratch;
    std::string path = scratch.file("image.wav");
    test::writeFile(path, bytes);
    WaveFile wave;
    ASSERT_EQ(wave.load(path), c.accepted);
    std::optional<WaveFileLayout> inspected = inspectWaveFile(path);
    ASSERT_EQ(inspected.has_value(), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(inspected->layout.dataOffset, c.dataOffset);
        EXPECT_EQ(inspected->layout.dataSize, c.dataSize);
        const WaveHeader& h = inspected->header;
        // Compares the header fields as one tuple, so the header read from the chunk heads must
        // equal the one from the full load.
        EXPECT_EQ(std::tie(h.formatTag, h.channels, h.sampleRate, h.byteRate, h.blockAlign, h.bitsPerSample),
                  std::tie(wave.header().formatTag, wave.header().channels, wave.header().sampleRate,
                           wave.header().byteRate, wave.header().blockAlign, wave.header().bitsPerSample));
        EXPECT_EQ(layout->dataOffset, c.dataOffset);
        EXPECT_EQ(layout->dataSize, c.dataSize);
        EXPECT_EQ(wave.dataOffset(), c.dataOffset);
        EXPECT_EQ(wave.dataSize(), c.dataSize);
        EXPECT_EQ(wave.fileLength(), static_cast<int32_t>(bytes.size()));
        // Stops here on a null buffer, since the memcmp below would read through it.
        ASSERT_NE(wave.buffer(), nullptr);
        EXPECT_EQ(std::memcmp(wave.buffer(), bytes.data(), bytes.size()), 0);
        EXPECT_EQ(wave.samples(), wave.buffer() + c.dataOffset);
    } else {
        // A refused load must leave nothing behind, neither a buffer nor a partly filled layout.
        EXPECT_EQ(wave.buffer(), nullptr);
        EXPECT_EQ(wave.fileLength(), 0);
        EXPECT_EQ(wave.dataOffset(), 0);
        EXPECT_EQ(wave.dataSize(), 0);
    }
}

// The row names become part of the test names, so they must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WaveImage, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WaveFile, HeaderFieldsOfLittleAndBigEndianFilesAreInHostOrder)
{
    test::Scratch scratch;
    for (bool big : {false, true}) {
        Bytes b = test::waveHead(Format{1, 2, 44100, 16}, big);
        test::appendChunk(b, "data", 4, {0x12, 0x34, 0x56, 0x78}, big);
        test::fixRiffSize(b, big);
        std::string path = scratch.file(big ? "big.wav" : "little.wav");
        test::writeFile(path, b);

        WaveFile wave;
        ASSERT_TRUE(wave.load(path)) << big;
        const WaveHeader& h = wave.header();
        // chunkId is read with an explicit length of 4, so no terminating zero is needed.
        EXPECT_EQ(std::string(h.chunkId, 4), big ? "RIFX" : "RIFF");
        EXPECT_EQ(h.riffSize, b.size() - 8);
        EXPECT_EQ(h.fmtSize, 16u);
        EXPECT_EQ(h.formatTag, 1);
        EXPECT_EQ(h.channels, 2);
        EXPECT_EQ(h.sampleRate, 44100u);
        // 44100 frames of 2 channels at 2 bytes each give 176400 bytes a second, and a block align
        // of 4.
        EXPECT_EQ(h.byteRate, 176400u);
        EXPECT_EQ(h.blockAlign, 4);
        EXPECT_EQ(h.bitsPerSample, 16);
        // Samples stay in the file's byte order.
        const unsigned char expected[] = {0x12, 0x34, 0x56, 0x78};
        EXPECT_EQ(std::memcmp(wave.samples(), expected, 4), 0);
    }
}

TEST(WaveFile, FailedLoadsLeaveTheObjectEmpty)
{
    test::Scratch scratch;
    std::string good = scratch.file("good.wav");
    std::string other = scratch.file("other.wav");
    std::string bad = scratch.file("bad.wav");
    test::writeFile(good, canonical({1, 2, 3, 4}));
    test::writeFile(other, canonical(Bytes(10, 7), Format{1, 1, 8000, 8}));
    test::writeFile(bad, Bytes(100, 0));

    WaveFile wave;
    EXPECT_FALSE(wave.load(scratch.file("missing.wav")));
    EXPECT_EQ(wave.dataSize(), 0);
    EXPECT_EQ(wave.buffer(), nullptr);

    ASSERT_TRUE(wave.load(good));
    // Loading again into the same object must replace all of the first file: 10 sample bytes after
    // a 44-byte header give a length of 54.
    ASSERT_TRUE(wave.load(other));
    EXPECT_EQ(wave.header().sampleRate, 8000u);
    EXPECT_EQ(wave.dataSize(), 10);
    EXPECT_EQ(wave.fileLength(), 54);

    // The bad file is long enough to hold a header but has no RIFF id. The object held a good file
    // until now, so this shows that a failure also clears earlier contents, the header included.
    EXPECT_FALSE(wave.load(bad));
    EXPECT_EQ(wave.buffer(), nullptr);
    EXPECT_EQ(wave.samples(), nullptr);
    EXPECT_EQ(wave.fileLength(), 0);
    EXPECT_EQ(wave.dataOffset(), 0);
    EXPECT_EQ(wave.dataSize(), 0);
    EXPECT_EQ(wave.header().channels, 0);

    EXPECT_FALSE(wave.load(scratch.path())); // a folder
    EXPECT_EQ(wave.buffer(), nullptr);
}

TEST(WaveFile, ImagesOverTwoGigabytesAreRefusedWithoutReading)
{
    // Only the length is looked at before refusing, so a short real buffer suffices.
    Bytes b = canonical({1, 2});
    // 2^31 is one more than a signed 32-bit length can hold. The real buffer has 46 bytes, so
    // trusting the claimed length would read far outside it.
    EXPECT_FALSE(locateWaveData(b.data(), size_t(1) << 31).has_value());
    EXPECT_FALSE(locateWaveData(nullptr, 44).has_value());

    test::Scratch scratch;
    std::string path = scratch.file("huge.wav");
    test::writeFile(path, b);
    // Extends the file to 2^31 + 10 bytes without writing them, so the test needs next to no disk
    // space.
    ASSERT_EQ(::truncate(path.c_str(), (off_t(1) << 31) + 10), 0); // sparse
    WaveFile wave;
    EXPECT_FALSE(wave.load(path));
    EXPECT_EQ(wave.buffer(), nullptr);
    EXPECT_FALSE(inspectWaveFile(path).has_value());
}

TEST(WaveFile, AFileThatDoesNotFitInMemoryFailsCleanly)
{
    test::Scratch scratch;
    std::string path = scratch.file("big.wav");
    test::Bytes b = canonical();
    // Declares 64 MiB of samples, and the truncate below stretches the file to match. The image is
    // therefore valid, and memory is the one thing that can make the load fail.
    test::put32(b, 40, 64u << 20);
    test::writeFile(path, b);
    ASSERT_EQ(::truncate(path.c_str(), 44 + (off_t(64) << 20)), 0);

    // In a child whose address space cannot grow by the file's size.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first number in statm is the process's total virtual size in pages, the same
        // quantity that RLIMIT_AS limits.
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        rlimit limit {};
        // Leaves 16 MiB of room above the present size, enough for small allocations but not for a
        // 64 MiB buffer.
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (16 << 20);
        // Exit code 3 means the limit could not be set up, while 1 means the load misbehaved.
        // _exit ends the child at once, so it neither goes on running tests nor removes the
        // scratch folder the parent still uses.
        if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(3);
        WaveFile wave;
        bool loaded = wave.load(path);
        ::_exit(!loaded && wave.buffer() == nullptr && wave.dataSize() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this has to hold before the status is read.
    ASSERT_TRUE(WIFEXITED(status)) << "the child crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The limit was set in the child alone, so the same file must load here. That shows the
    // child's failure was due to memory and not to the image.
    WaveFile wave;
    EXPECT_TRUE(wave.load(path)) << "loads where memory allows";
    EXPECT_EQ(wave.dataSize(), 64 << 20);
}

} // namespace
} // namespace quillon::media
