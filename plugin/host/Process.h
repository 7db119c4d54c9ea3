// The per-frame compositor both render paths end in: copy, settle the frame's faces, retouch the chosen ones one
// crop at a time, grade the whole frame, draw the face numbers.
#pragma once

#include <vector>

#include "AE_Effect.h"
#include "plugin/faces/Face.h"
#include "plugin/host/Options.h"
#include "plugin/host/PixelFormat.h"
#include "plugin/retouch/Settings.h"

namespace brivana {

// Fills dst from src (both in fmt) over the area the two frames share. faces, when given, are the frame's faces;
// otherwise they are found here. neighbourLists (weights[i] for list i) steady them; they are then numbered from
// left to right. Frames under 64 pixels on a side get the plain copy. Allocation failures throw.
void Process(const PF_LayerDef& src, PF_LayerDef& dst, Fmt fmt, const Settings& settings, const Options& options,
             const std::vector<std::vector<Face>>& neighbourLists, const std::vector<float>& weights,
             const std::vector<Face>* faces);

}  // namespace brivana
