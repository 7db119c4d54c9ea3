// The colour filter look over a whole host frame, the compositor's last step before the face numbers.
#pragma once

#include "AE_Effect.h"
#include "plugin/host/PixelFormat.h"
#include "plugin/retouch/ColorLooks.h"

namespace brivana {

// Grades the width x height pixels at the top left of frame (in fmt) in place with look 1..10 mixed by amount, as
// applyFilter grades each pixel (to within the tolerance of applyFilterRow); alpha is left alone. Another look or
// an amount of 0 or less changes nothing. The rows are shared out over the worker pool. lanes caps the pixels graded
// at a time, for tests and benchmarks: with sixteen (AVX-512) the pixels are converted in registers as well, with
// fewer through rows of float channels.
void FilterFrame(PF_LayerDef& frame, Fmt fmt, int width, int height, int look, float amount,
                 FilterLanes lanes = FilterLanes::kSixteen);

}  // namespace brivana
