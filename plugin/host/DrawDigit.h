// Seven-segment digits drawn into a host frame: the face numbers.
#pragma once

#include "AE_Effect.h"
#include "plugin/host/PixelFormat.h"

namespace brivana {

// Draws the last decimal digit of n with its top-left corner at (x, y), size (height) S and colour (r, g, b) on a
// scale where 1.0 is white. A digit is S/2 wide with strokes of S/8 pixels, at least 3 (else 2). Clipped to the
// frame; alpha is left alone.
void DrawDigit(PF_LayerDef& dst, Fmt fmt, int n, int x, int y, int S, float r, float g, float b);

}  // namespace brivana
