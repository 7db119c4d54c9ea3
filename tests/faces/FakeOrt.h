// Control of the stand-in ONNX Runtime library that the tests build (FakeOrt.cpp). It answers the C API calls face
// finding makes, opens only its own small model files, and plays two toy models on red squares:
//  - detector: one face per red square of the blob (score 0.9), key points at fixed places of the square;
//  - landmarks: a 478-point mesh on the bounding box of the red pixels of the crop, score near 1, or near 0 when
//    the crop holds no red.
// Model files are text files whose first line is kFakeDetectorModel or kFakeLandmarkModel; anything else fails to
// open like a corrupt model.
#pragma once

#include <cstdint>

inline constexpr const char* kFakeDetectorModel = "FAKE-ONNX detector";
inline constexpr const char* kFakeLandmarkModel = "FAKE-ONNX landmarks";

struct FakeOrtConfig {
  int oldestApi = 1;  // GetApi answers versions oldestApi..newestApi
  int newestApi = 31;
  char version[32] = "0.0.0-fake";  // what GetVersionString answers
  int failEnv = 0;                  // CreateEnv fails
  int failDml = 0;                  // the DirectML provider call fails
  int gpuSessionsThatOpen = -1;     // DirectML sessions fail to open after this many (-1: never)
  int failRun = 0;                  // every Run fails
  int runDelayMicros = 0;           // each Run sleeps this long (to make runs overlap)
  float ghostScale = 0;             // > 0: the detector also reports each square with a box this many times larger
  float keyPointShift = 0;          // detector key points moved right by this many box widths
  int shortOutputs = 0;             // the landmark model returns 100 points' worth of values instead of 1434
  char watchPath[1024] = {};        // whether this file exists is recorded when the first DirectML session opens
};

struct FakeOrtStats {
  int64_t envs, sessionsOpened, dmlSessions, runs, detectorRuns, landmarkRuns;
  int64_t overlappingSessionRuns;  // a DirectML session entered while already running
  int64_t maxConcurrentRuns;
  int64_t liveValues;          // OrtValues created and not yet released
  int64_t watchedFileExisted;  // -1: no DirectML session opened; else 0 or 1
  int64_t lastDmlDevice;
  int64_t unservedApiRequests;  // GetApi calls for a version the runtime does not serve (the real one prints them)
};

extern "C" {
using FakeOrtSetupFn = void (*)(const FakeOrtConfig*);
using FakeOrtReadStatsFn = void (*)(FakeOrtStats*);
}
