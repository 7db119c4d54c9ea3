// Face lists of 8-bit RGBA images: tracking earlier faces by the landmark model alone, the detector when needed,
// a content-keyed cache of recent lists and a second, half-size search for small faces.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "plugin/faces/Detector.h"
#include "plugin/faces/Face.h"
#include "plugin/faces/Mesh.h"
#include "plugin/faces/Ort.h"

namespace brivana {

inline constexpr size_t kFaceListCacheEntries = 48;

// The last face lists by image key, oldest first in `ages`. A hit does not refresh an entry.
struct FaceListCache {
  std::mutex lock;
  std::unordered_map<uint64_t, std::vector<Face>> lists;
  std::deque<uint64_t> ages;
};

// 64-bit key of an image from its size and one byte in seven of every second row.
uint64_t ImageKey(const uint8_t* data, int w, int h, int stride);

// The steps of ImageKey, for callers that work the key out from another source of the same bytes: the start from
// the size, then every kImageKeyRowStep-th row from row 0 and in it every kImageKeyByteStep-th byte from byte 0,
// each mixed in with ImageKeyMix.
inline constexpr int kImageKeyRowStep = 2, kImageKeyByteStep = 7;
inline uint64_t ImageKeySeed(int w, int h) {
  return (static_cast<uint64_t>(w) << 32) ^ static_cast<uint64_t>(static_cast<int64_t>(h)) ^ 0x14650fb0739d0383ull;
}
inline uint64_t ImageKeyMix(uint64_t k, uint8_t byte) { return (k ^ byte) * 0x100000001b3ull; }

// The image shrunk to half size (2 x 2 means, rounded) in the middle of a w x h canvas of grey 128.
std::vector<uint8_t> HalfSizeCanvas(const uint8_t* data, int w, int h, int stride);

// Makes the pixels of a rectangle of an image whose pixels are made when first needed (a host frame converts only
// what face finding reads). Face finding calls it on the thread it was called on, before any read of those pixels:
// with the tracking reaches of the earlier faces before tracking, and with the whole image before the detector or
// the half-size search. Rectangles may repeat or overlap ones made before.
using PixelMaker = std::function<void(const PixelRect&)>;

// The box an earlier face is tracked in: the box of its mesh, or its own box when that one is close enough (a
// still face keeps an identical crop). False when it cannot be tracked (its mesh is not a full one).
bool TrackingBox(const Face& earlier, FaceBox& box);

// A landmark crop of an earlier face begun before face finding ran (a host frame makes crops in the idle time of
// its key's chain), and the box it was begun for. Tracking finishes and uses it only when that box is exactly the
// one it tracks the face in.
struct BegunCrop {
  FaceBox box;
  CropSteps steps;  // steps.input null: none begun
};

// The pixels of a w x h image that the landmark crop with this map (image to crop) reads, clipped to the image.
PixelRect CropReach(const Affine& toCrop, int w, int h);
// The image pixels that the landmark crop of an earlier face reads when it is tracked in a w x h image: the
// bilinear neighbours of every crop sample, clipped to the image. Empty when the face cannot be tracked.
PixelRect TrackingReach(const Face& earlier, int w, int h);

// Whether a detection lies mostly (half its box or more) inside the bounds of a face already found and is too
// unsure to be a face of its own: the detector also takes parts of a large face for a small one (a smiling mouth,
// a cheek), and the landmark model then draws a face on them whose irises lie far from the real one's. A real face
// in front of a larger one scores higher; a face beside another (cheek to cheek, in a mirror) lies mostly outside.
bool NestedInFace(const Detection& d, const std::vector<Pt>& faceMesh);

// The face list of an image, every field in that image's pixels: re-found earlier faces first (in their order),
// then new faces by descending detector score. `prev` (may be null) is an earlier list for an image of the same
// kind; `detect` runs the detector even when every earlier face is re-found.
std::vector<Face> DetectFacesCached(const uint8_t* data, int w, int h, int stride, uint64_t* hashOut,
                                    const std::vector<Face>* prev, bool detect);
std::vector<Face> DetectFacesOnnx(const uint8_t* data, int w, int h, int stride, const std::vector<Face>* prev,
                                  bool detect);
// DetectFacesCached for a caller that already holds the image's key (bit for bit what ImageKey gives), worked out
// from the image's source. `make` (may be null: every pixel is there) makes pixels before they are read. `begun`
// (may be null) holds a crop per earlier face, by index into prev, begun in this image's pixels.
std::vector<Face> DetectFacesCachedByKey(uint64_t key, const uint8_t* data, int w, int h, int stride,
                                         const std::vector<Face>* prev, bool detect, const PixelMaker* make = nullptr,
                                         std::vector<BegunCrop>* begun = nullptr);

// The same with the runtime loader and cache named: the ones above use the process-wide ones.
std::vector<Face> DetectFacesCached(FaceListCache& cache, OrtLoader& loader, const uint8_t* data, int w, int h,
                                    int stride, uint64_t* hashOut, const std::vector<Face>* prev, bool detect);
std::vector<Face> DetectFacesCachedByKey(FaceListCache& cache, OrtLoader& loader, uint64_t key, const uint8_t* data,
                                         int w, int h, int stride, const std::vector<Face>* prev, bool detect,
                                         const PixelMaker* make = nullptr, std::vector<BegunCrop>* begun = nullptr);
std::vector<Face> DetectFacesOnnx(OrtLoader& loader, const uint8_t* data, int w, int h, int stride,
                                  const std::vector<Face>* prev, bool detect, const PixelMaker* make = nullptr,
                                  std::vector<BegunCrop>* begun = nullptr);

// The process-wide face-list cache.
FaceListCache& ProcessFaceListCache();

}  // namespace brivana
