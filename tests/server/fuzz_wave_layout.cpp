// Feeds arbitrary files to the WAV chunk reader that measures received recordings.

#include "server/wave_layout.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto result = quillon::server::readWaveLayout({data, size});
    if (result.layout) {
        const auto& layout = *result.layout;
        if (layout.dataOffset > size || layout.dataBytes > size - layout.dataOffset)
            __builtin_trap();
        layout.durationMs();
    } else if (result.error.empty()) {
        __builtin_trap();
    }
    return 0;
}
