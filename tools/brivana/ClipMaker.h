// Clips made from still portraits, for benchmarks and demonstrations: the picture fitted into the frame, then
// moving, zooming and turning slightly from frame to frame, as a hand-held camera would.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/brivana/Pictures.h"

namespace brivana::cli {

// Pictures side by side on one canvas of their common height (each scaled to it), 8 bits.
Picture Canvas(const std::vector<Picture>& pictures);

// Frame `frame` of the clip: width x height RGBA, 8 bits, rows packed. The picture is fitted whole into the frame
// on a grey ground and follows a slow drift of a few percent in place and scale and about two degrees of turn.
std::vector<uint8_t> ClipFrame(const Picture& picture, int width, int height, int frame);

}  // namespace brivana::cli
