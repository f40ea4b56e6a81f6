#pragma once
// One picture of a picture subtitle (DVD, Blu-ray): ARGB pixels placed on the canvas the
// subtitle stream draws on, which is usually the video's own size. Views scale the canvas
// onto the picture as they show it.

#include <cstdint>
#include <vector>

namespace quillon::player {

struct SubtitleImage {
    int x = 0; // on the canvas
    int y = 0;
    int width = 0;
    int height = 0;
    int canvasWidth = 0;
    int canvasHeight = 0;
    std::vector<uint32_t> argb; // 0xAARRGGBB (not premultiplied), row after row
};

} // namespace quillon::player
