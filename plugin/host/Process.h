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

// Where the output frame lies over the input: output pixel (i, j) shows input pixel (i + x, j + y). After Effects
// hands the whole layer as input and asks for a part of it as output.
struct OutputOffset {
  int x = 0, y = 0;
};

// Fills dst from src (both in fmt) where dst, placed at `at` over src, shows src's pixels; the rest of dst is left
// as it is. faces, when given, are the frame's faces in src pixels; otherwise they are found on src.
// neighbourLists (weights[i] for list i) steady them; they are then numbered from left to right. Faces are
// retouched on the whole of src and written where dst shows them, so any part of the output is that part of the
// whole output, bit for bit. An input under 64 pixels on a side gives the plain copy. Allocation failures throw.
void Process(const PF_LayerDef& src, PF_LayerDef& dst, Fmt fmt, const Settings& settings, const Options& options,
             const std::vector<std::vector<Face>>& neighbourLists, const std::vector<float>& weights,
             const std::vector<Face>* faces, OutputOffset at = {});

}  // namespace brivana
