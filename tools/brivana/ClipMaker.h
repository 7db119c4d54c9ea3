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

// Where a picture lies in a frame: scaled and turned (radians, +x towards +y) about the picture's centre, which
// lands on the frame's centre moved by (dx, dy) frame pixels.
struct Placement {
  float scale = 1, angle = 0, dx = 0, dy = 0;
};

// A w x h picture's point (px, py) in the frame, and back; continuous coordinates, pixel centres at +0.5.
void PictureToFrame(const Placement& at, int pictureWidth, int pictureHeight, int width, int height, float px, float py,
                    float& fx, float& fy);
void FrameToPicture(const Placement& at, int pictureWidth, int pictureHeight, int width, int height, float fx, float fy,
                    float& px, float& py);

// A width x height RGBA frame (8 bits, rows packed) of the picture placed so, grey outside it. With noise above 0,
// every channel of every pixel gets Gaussian noise of that many levels, drawn afresh for every seed, as a camera
// sensor adds it.
std::vector<uint8_t> PlacedFrame(const Picture& picture, int width, int height, const Placement& at, float noise = 0,
                                 uint32_t seed = 0);

}  // namespace brivana::cli
