// What brivana render and brivana bench share: the host set up for rendering (host, depth, controls), pictures to
// and from host frames, a video streamed into the host as its clip, and the progress line.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/brivana/Handoff.h"
#include "tools/brivana/Pictures.h"
#include "tools/brivana/Video.h"
#include "tools/hostemu/HostEmu.h"

namespace brivana::cli {

// The pixel layout a host renders in at a depth of 8, 16 or 32 bits. False with a message for a depth the host does
// not offer (Premiere Pro renders the effect at 8 and 32 bits).
bool LayoutFor(hostemu::App app, int depth, hostemu::Layout& layout, std::string& error);

std::shared_ptr<hostemu::World> WorldOf(const Picture& picture, hostemu::Layout layout);
Picture PictureOf(const hostemu::World& world, int bits);

// The picture of before (left) and after (right), side by side.
Picture SideBySide(const Picture& before, const Picture& after);

// A video as the host's clip: frames are decoded as the effect asks for them, in order, and kept while the frames
// being rendered may still ask for them. Safe to call from several rendering threads.
class StreamedClip {
 public:
  StreamedClip(VideoReader& reader, hostemu::Layout layout, int bits, int width, int height)
      : reader_(reader), layout_(layout), bits_(bits), width_(width), height_(height) {}
  ~StreamedClip();
  StreamedClip(const StreamedClip&) = delete;
  StreamedClip& operator=(const StreamedClip&) = delete;

  // The frame, or null beyond the end of the video (or for a frame already let go).
  std::shared_ptr<hostemu::World> Frame(int64_t index);
  // Frames before this one (less a few for neighbours) are no longer needed.
  void Delivered(int64_t index);
  // Rendering starts at frame first: earlier frames (but for a few neighbours) are decoded and dropped.
  void StartAt(int64_t first);
  // From now on a thread of its own reads and converts the next few frames before the effect asks for them (after
  // StartAt). StopDecoding ends it; the reader is not touched afterwards, so it can be closed.
  void DecodeAhead();
  void StopDecoding();
  bool Ended();
  int64_t Count();  // frames the video held, once it ended

  hostemu::Clip AsClip();

 private:
  std::mutex lock_;
  VideoReader& reader_;
  hostemu::Layout layout_;
  int bits_, width_, height_;
  std::map<int64_t, std::shared_ptr<hostemu::World>> frames_;
  std::vector<uint8_t> raw_;
  int64_t decoded_ = 0;
  int64_t keepFrom_ = 0;
  bool ended_ = false;
  bool decodingAhead_ = false;
  // Decoded ahead, in order; null for a frame before keepFrom_ that was read and dropped.
  Handoff<std::shared_ptr<hostemu::World>> ahead_{3};
  std::thread decoder_;

  std::shared_ptr<hostemu::World> WorldOfRaw(const std::vector<uint8_t>& raw) const;
  bool Read(std::vector<uint8_t>& raw, bool keep, std::shared_ptr<hostemu::World>& world);
  bool NextDecoded(std::shared_ptr<hostemu::World>& world, bool keep);
};

// "  37/120 frames [#####.....] 14.2 frames/s, 0:06 left" redrawn on standard error when it is a terminal.
class Progress {
 public:
  explicit Progress(int64_t total);
  void Update(int64_t done);
  void Finish();
  double Seconds() const;

 private:
  int64_t total_;
  bool shown_;
  std::chrono::steady_clock::time_point start_, lastDrawn_;
};

}  // namespace brivana::cli
