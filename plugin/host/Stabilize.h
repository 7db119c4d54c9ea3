// Steadying a frame's faces against the same faces in neighbouring frames, and the left-to-right order that the
// Apply To choice and the face numbers refer to.
#pragma once

#include <cstdint>
#include <vector>

#include "plugin/faces/Face.h"

namespace brivana {

// Own weight of the frame's faces: Normal 2, Strong 3.
inline constexpr float kOwnWeightNormal = 2.0f;
inline constexpr float kOwnWeightStrong = 3.0f;

// Averages each face's shape with the nearest face of every neighbour list, weights[i] for list i, ownWeight for the
// face itself: the neighbour's ten feature point sets are first moved, scaled and turned as a whole onto the face
// (least squares), so the face keeps its place, size and turn in this frame and only the wobble of its points is
// averaged. A neighbour face counts only when its jaw centre lies closer than 0.35 face widths (jaw extent across)
// to the face's own, and takes part in a set only when that set has as many points. mesh and box are left alone;
// the neighbour lists are only read. Lists without a weight are ignored.
void StabilizeFaces(std::vector<Face>& faceList, const std::vector<std::vector<Face>>& neighbourLists,
                    const std::vector<float>& weights, float ownWeight);

// The frame's final face list as the compositor retouches and numbers it: steadied against the neighbour lists when
// there are any (own weight by the Stabilize mode: Strong 3, otherwise 2), then ordered left to right.
void SettleFaces(std::vector<Face>& faceList, const std::vector<std::vector<Face>>& neighbourLists,
                 const std::vector<float>& weights, int32_t stabilize);

// Orders the faces by the mean x of their jaw points (0 for a face without), leftmost first.
void SortFacesLeftToRight(std::vector<Face>& faceList);

}  // namespace brivana
