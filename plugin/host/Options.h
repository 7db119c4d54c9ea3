// The compositor's switches of one rendered frame, as the host reads them from its controls. A default-constructed
// record holds what the default controls give.
#pragma once

#include <cstdint>

namespace brivana {

struct Options {
  int32_t applyTo = 0;  // 0 all faces, 1..6 one face
  bool showFaceNumbers = false;
  int32_t stabilize = 1;  // 0 off, 1 normal, 2 strong
  int32_t filter = 0;     // 0 none, 1..10 the colour looks
  float filterAmount = 0.6f;
  // Not a control: the render's size over the layer's full size, below 1 in a downsampled preview. Sizes the
  // retouch counts in pixels are scaled by it, so a preview retouches the faces the full render does.
  float resolution = 1.0f;
};

}  // namespace brivana
