// How steady the effect keeps faces on moving footage: clips made from the sample portraits with a known motion and
// a known face count, rendered through the effect at Stabilize Off, Normal and Strong, and measured: frames with the
// wrong number of faces, how much the landmarks move once the known motion is taken out, how far steadying moves
// them from where Off puts them, and how much the retouch changes from frame to frame where the picture does not.
#pragma once

#include <string>
#include <vector>

#include "tools/brivana/ClipMaker.h"
#include "tools/brivana/Pictures.h"
#include "tools/hostemu/HostEmu.h"

namespace brivana::cli {

enum class Motion { Pan1, Pan2, Zoom, Turn, Still, Shake };

struct SteadyClip {
  std::string name;     // as the figures name it
  std::string picture;  // file name in the samples folder
  int faces = 1;        // faces the picture shows
  Motion motion = Motion::Still;
  float size = 1;   // picture scale, 1 = fitted whole into the frame
  float noise = 0;  // sensor noise, levels of 255, drawn afresh every frame
};

// The clips `brivana steady` measures.
const std::vector<SteadyClip>& SteadyClips();

// Where the picture lies in frame `frame` of a clip of `frames` frames.
Placement SteadyPlacement(const SteadyClip& clip, int pictureWidth, int pictureHeight, int width, int height, int frame,
                          int frames);

struct SteadyFigures {
  int frames = 0;
  int wrongCount = 0;        // frames whose face count is not the picture's
  double jitterPx = 0;       // landmark spread about their mean once the motion is taken out, RMS, frame pixels
  double jitterWidths = 0;   // the same in face widths
  double trailPx = 0;        // RMS over the points of their mean offset from where Off puts them, frame pixels
  double retouchSpread = 0;  // mean change of the retouch (output - input) between frames, picture-fixed, levels
};

struct SteadySetup {
  int width = 1024, height = 720, frames = 60;
  std::string look = "Beauty Ad";  // "default" for the controls as they come
};

// Renders the clip made from `picture` (8 bits) through the effect linked into this program, one host thread,
// on the host's render path, at Stabilize Off, Normal and Strong (figures[0..2]). False with a message when the
// effect fails or the picture's faces cannot be found.
bool MeasureSteady(const hostemu::Module& effect, const Picture& picture, const SteadyClip& clip, hostemu::App app,
                   const SteadySetup& setup, SteadyFigures figures[3], std::string& error);

}  // namespace brivana::cli
