// Any byte string must be either refused or located with its data inside it.
#include "media/wave_file.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace quillon::media;
    std::optional<WaveLayout> layout = locateWaveData(data, size);
    if (!layout)
        return 0;
    if (layout->dataOffset < 0 || layout->dataSize < 0
        || static_cast<uint64_t>(layout->dataOffset) + static_cast<uint64_t>(layout->dataSize) > size)
        std::abort();
    WaveHeader header = readWaveHeader(data);
    if (header.formatTag != 1 || header.channels < 1 || header.fmtSize < 16)
        std::abort();
    // Touch every sample byte, as the gain scan and the waveform do.
    unsigned sum = 0;
    for (int32_t i = 0; i < layout->dataSize; ++i)
        sum += data[layout->dataOffset + i];
    return static_cast<int>(sum & 0);
}
