// The 478-point landmark mesh of one face: the aligned 256 x 256 crop, the model run, and the Face record built
// from the mesh.
#pragma once

#include <vector>

#include "plugin/faces/Detector.h"
#include "plugin/faces/Face.h"
#include "plugin/faces/Ort.h"
#include "plugin/faces/SparePool.h"

namespace brivana {

inline constexpr int kMeshPoints = 478;
// The landmarks read one by one, named for the person's own sides (on an upright face seen from the front, the
// right ones are on the image's left): the outer eye corners and the iris centres.
inline constexpr int kRightEyeCorner = 33, kLeftEyeCorner = 263, kRightIrisCentre = 468, kLeftIrisCentre = 473;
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

// A crop made a few pixels at a time on one thread, so that the steps can fill the idle time of other work there,
// and finished later: rows before `row` are made, and the first `column` pixels of row `row`.
struct CropSteps {
  Affine toImage;
  float* input = nullptr;  // kCropValues values
  int row = 0, column = 0;
};
inline constexpr int kCropStepPixels = 8;

// Makes the crop's next kCropStepPixels pixels, as MeshInput makes them; nothing once the crop is complete.
void MeshInputStep(const Img& img, CropSteps& crop);
// Makes the rest of the crop, its rows over the worker pool as MeshInput does.
void MeshInputFinish(const Img& img, CropSteps& crop);
// The two on the given path, as MeshInputOn.
void MeshInputStepOn(MeshInputPath path, const Img& img, CropSteps& crop);
void MeshInputFinishOn(MeshInputPath path, const Img& img, CropSteps& crop);

// Crop inputs (kCropValues values each) kept for the next user; their contents are whatever the last user left.
SparePool<float>& CropPool();

// Runs the landmark model on the crop given by toCrop. Returns the face score (0..1) and, on success, the 478
// points in image coordinates; a failed inference gives 0 and leaves out as it was.
float Mesh(Ort* ort, const Img& img, const Affine& toCrop, std::vector<Pt>& out);
// Mesh of a crop input already made (all kCropValues values) with the map toImage (crop to image).
float MeshOfInput(Ort* ort, const float* input, const Affine& toImage, std::vector<Pt>& out);

// The Face of a mesh. When the face is upside down (landmark 33 right of 263) the eye, brow and iris sets swap
// sources, so the "left" sets are always those further left in the image.
Face FaceFromMesh(const std::vector<Pt>& mesh);

}  // namespace brivana
