// The 478-point landmark mesh of one face: the aligned 256 x 256 crop, the model run, and the Face record built
// from the mesh.
#pragma once

#include <vector>

#include "plugin/faces/Detector.h"
#include "plugin/faces/Face.h"
#include "plugin/faces/Ort.h"

namespace brivana {

inline constexpr int kMeshPoints = 478;
inline constexpr int kCropSide = 256;
inline constexpr int kCropValues = kCropSide * kCropSide * 3;

// The map of the box onto the crop: centre to (128, 128), eye line horizontal, side to 256 crop pixels.
Affine CropTransform(const FaceBox& box);
// The inverse map (crop to image); the identity's inverse when the map is degenerate.
Affine InvertAffine(const Affine& m);
Pt ApplyAffine(const Affine& m, Pt p);

// The box of a new detection: centred on its box, 1.5 times its longer side, turned to its eye key points.
FaceBox BoxOfDetection(const Detection& d);
// The box of a mesh: turned to the 33 -> 263 eye line, 1.5 times the longer side of the turned extent.
FaceBox BoxFromMesh(const std::vector<Pt>& mesh);

// The model input of the crop that toImage maps onto the image: 256 x 256 pixels of red, green and blue / 255,
// interleaved, each a bilinear sample at the pixel centre's image position (black outside the image). Writes all
// kCropValues values at `input`.
void MeshInput(const Img& img, const Affine& toImage, float* input);

// The instruction sets MeshInput can use, all giving the same values: it takes the widest that this build, the
// processor and the system support, chosen once.
enum class MeshInputPath { kSse2, kAvx2 };
bool HasMeshInputPath(MeshInputPath path);
// MeshInput on the given path, for tests that check each one. The path must be one HasMeshInputPath accepts,
// except that a build without SSE2 runs its portable code for kSse2.
void MeshInputOn(MeshInputPath path, const Img& img, const Affine& toImage, float* input);

// Runs the landmark model on the crop given by toCrop. Returns the face score (0..1) and, on success, the 478
// points in image coordinates; a failed inference gives 0 and leaves out as it was.
float Mesh(Ort* ort, const Img& img, const Affine& toCrop, std::vector<Pt>& out);

// The Face of a mesh. When the face is upside down (landmark 33 right of 263) the eye, brow and iris sets swap
// sources, so the "left" sets are always those further left in the image.
Face FaceFromMesh(const std::vector<Pt>& mesh);

}  // namespace brivana
