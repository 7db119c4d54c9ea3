// The face list of a host frame: the frame reduced to an 8-bit RGBA image at most 1280 pixels wide, handed to face
// finding, with the ten feature sets brought back to frame pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "AE_Effect.h"
#include "plugin/faces/Face.h"
#include "plugin/faces/FaceFinding.h"
#include "plugin/host/PixelFormat.h"

namespace brivana {

// Every face of the frame. The ten feature sets come back in frame pixels, while `mesh` and `box` stay in pixels of
// the face-finding image, where the tracking of the next frame reads them. hashOut (may be null) receives the
// content key of that image; previousFaces (may be null) are an earlier frame's faces to track; detect runs the
// detector even when every earlier face is re-found. Frames under 64 pixels on a side have no faces.
std::vector<Face> FindFaces(const PF_LayerDef& frame, Fmt fmt, uint64_t* hashOut,
                            const std::vector<Face>* previousFaces, bool detect);

// FindFaces for a caller that already holds the frame's FaceFindingKey, which is then not worked out again.
std::vector<Face> FindFacesByKey(const PF_LayerDef& frame, Fmt fmt, uint64_t key,
                                 const std::vector<Face>* previousFaces, bool detect);

// Frame pixels to face-finding image pixels for a frame this wide: at most 1280 / width, never above 1.
float FaceFindingScale(int frameWidth);

// The size w x h of the face-finding image of a frame and the scale s from frame to image.
void FaceFindingSize(int frameWidth, int frameHeight, int& w, int& h, float& s);

// The face-finding image of a frame: at most 1280 pixels wide, nearest samples, RGBA with alpha 255. Sets w, h and
// the scale s from frame to image.
std::vector<uint8_t> FaceFindingImage(const PF_LayerDef& frame, Fmt fmt, int& w, int& h, float& s);

// Writes the face-finding image (w, h and s from FaceFindingSize) into the w * h * 4 bytes at `image`, rows packed,
// and returns its ImageKey, worked out from the frame beside the row conversion.
uint64_t FillFaceFindingImage(const PF_LayerDef& frame, Fmt fmt, int w, int h, float s, uint8_t* image);

// The ImageKey of the frame's face-finding image, worked out from the frame alone, without making the image: what
// FindFaces gives in hashOut. 0 for a frame without pixels.
uint64_t FaceFindingKey(const PF_LayerDef& frame, Fmt fmt);

// Writes the face-finding image's pixels inside each rectangle (clipped to the image) and leaves the rest of
// `image` alone, except that a rectangle's left edge may move left to a multiple of four columns. FindFaces makes
// its image this way, converting only the pixels face finding reads. keyOut (may be null) receives the ImageKey of
// the whole image, worked out from the frame meanwhile. `crops` (may be null) are landmark crops that read only
// pixels inside the rectangles; with a key they may be begun meanwhile, as far as that costs little.
void MakeFaceFindingPixels(const PF_LayerDef& frame, Fmt fmt, int w, int h, float s,
                           const std::vector<PixelRect>& rects, uint8_t* image, uint64_t* keyOut = nullptr,
                           std::vector<BegunCrop>* crops = nullptr);

}  // namespace brivana
