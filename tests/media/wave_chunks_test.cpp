/*
 * Checks that walkWaveChunks finds the format and data chunks alike whether it is handed a whole
 * buffer or pulls bytes through a callback. Images are built in memory, and a table pairs each one
 * with walk rules and an expected outcome. Both walks run on each row and must match it, while a
 * counter shows how few reads the callback served.
 */
#include "media/wave_chunks.h"
#include "media_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quillon::media {
namespace {

using test::Bytes;

// The walk through a reader that, like a file read piece by piece, sees only what it asks for.
WaveChunks walkPieceByPiece(const Bytes& b, const WaveWalkRules& rules, int& reads)
{
    return walkWaveChunks(
        b.size(),
        [&](uint64_t offset, void* out, size_t count) {
            ++reads;
            // A range running past the image fails as a whole with nothing copied; one ending
            // exactly at the size succeeds.
            if (offset + count > b.size())
                return false;
            std::memcpy(out, b.data() + offset, count);
            return true;
        },
        rules);
}

// The outer tag is 0xFFFE and the real one, 1, sits 24 bytes into the 40-byte format chunk.
// Samples start at 12 + 8 + 40 + 8 = 68.
Bytes extensiblePcm()
{
    Bytes b;
    test::append(b, "RIFF");
    b.resize(8);
    test::append(b, "WAVE");
    Bytes fmt(40);
    test::put16(fmt, 0, 0xFFFE);
    test::put16(fmt, 2, 1);
    test::put32(fmt, 4, 16000);
    test::put32(fmt, 8, 32000);
    test::put16(fmt, 12, 2);
    test::put16(fmt, 14, 16);
    test::put16(fmt, 16, 22);
    test::put16(fmt, 24, 1); // the PCM sub-format
    test::appendChunk(b, "fmt ", 40, fmt);
    test::appendChunk(b, "data", 4, Bytes(4, 7));
    test::fixRiffSize(b);
    return b;
}

TEST(WaveChunks, FindsFormatAndDataWholeOrPieceByPiece)
{
    Bytes plain = test::waveHead();
    // The head takes 36 bytes, so with padding the data chunk starts at 36 + 8 + 4 = 48 and its
    // samples at 56. Without padding the walk lands on 47, inside the pad, and no longer sees the
    // "data" id.
    test::appendChunk(plain, "LIST", 3, Bytes {'a', 'b', 'c', 0}); // padded to 4
    test::appendChunk(plain, "data", 6, Bytes(6, 1));
    test::fixRiffSize(plain);

    Bytes big = test::waveHead({}, true);
    test::appendChunk(big, "data", 2, Bytes(2, 1), true);
    test::fixRiffSize(big, true);

    Bytes streamed = test::waveHead();
    // The declared size is reported as it stands, although just 10 bytes follow.
    test::appendChunk(streamed, "data", 0xFFFFFFFF, Bytes(10, 1));

    Bytes dataFirst;
    test::append(dataFirst, "RIFF");
    dataFirst.resize(8);
    test::append(dataFirst, "WAVE");
    test::appendChunk(dataFirst, "data", 2, Bytes(2, 1));

    struct Case {
        const char* what;
        Bytes bytes;
        WaveWalkRules rules;
        bool hasData;
        uint64_t dataOffset;
        uint32_t declared;
        uint16_t formatTag;
        std::string error;
    };
    const Case cases[] = {
        {"padded odd chunk", plain, {}, true, 56, 6, 1, ""},
        {"unpadded rules miss it", plain, {false, false}, false, 0, 0, 1, "no data chunk"},
        {"big-endian allowed", big, {true, true}, true, 44, 2, 1, ""},
        {"big-endian refused", big, {}, false, 0, 0, 0, "not a RIFF/WAVE file"},
        {"streamed size", streamed, {}, true, 44, 0xFFFFFFFF, 1, ""},
        {"extensible PCM", extensiblePcm(), {}, true, 68, 4, 1, ""},
        {"data before format", dataFirst, {}, false, 0, 0, 0, "data chunk before format chunk"},
        {"too short", Bytes(11, 'R'), {}, false, 0, 0, 0, "not a RIFF/WAVE file"},
    };
    for (const Case& c : cases) {
        int reads = 0;
        WaveChunks whole = walkWaveChunks(c.bytes.data(), c.bytes.size(), c.rules);
        WaveChunks pieces = walkPieceByPiece(c.bytes, c.rules, reads);
        for (const WaveChunks* w : {&whole, &pieces}) {
            EXPECT_EQ(w->hasData, c.hasData) << c.what;
            EXPECT_EQ(w->error, c.error) << c.what;
            // Offsets, sizes and tags are compared just for rows with data, so those columns are
            // not checked in the others.
            if (c.hasData) {
                EXPECT_EQ(w->dataOffset, c.dataOffset) << c.what;
                EXPECT_EQ(w->declaredDataSize, c.declared) << c.what;
                EXPECT_EQ(w->formatTag, c.formatTag) << c.what;
                EXPECT_TRUE(w->isSixteenKilohertzMonoPcm()) << c.what;
            }
        }
        EXPECT_LT(reads, 8) << c.what << ": only the chunk heads are read, never the samples";
    }
    // The unwrapped tag is 1 in the table above, while the raw field must keep what the image
    // holds.
    WaveChunks extensible = walkWaveChunks(extensiblePcm().data(), extensiblePcm().size());
    EXPECT_EQ(extensible.rawFormatTag, 0xFFFE);
}

} // namespace
} // namespace quillon::media
