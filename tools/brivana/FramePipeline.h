// A video render as three stages at once: ffmpeg decoding the frames ahead of the effect, the host rendering them,
// and ffmpeg encoding the finished ones behind it. ffmpeg runs as child processes behind pipes; each pipe is read
// or written on a thread of its own, so neither waits for the effect nor the effect for them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/brivana/Handoff.h"
#include "tools/brivana/RenderFrames.h"
#include "tools/brivana/Video.h"
#include "tools/hostemu/HostEmu.h"

namespace brivana::cli {

// ffmpeg's name of the raw frames the encoder is given for frames of this layout: 8-bit host frames go as they
// are (ffmpeg turns BGRA and ARGB into every output format with the same arithmetic as RGBA, so the encoder gets
// the same pictures), deeper ones as RGBA at 16 bits. sequential: RGBA at 8 bits too, as frames went before.
std::string EncoderInputFormat(hostemu::Layout layout, int bits, bool sequential);
// ffmpeg's name of the raw frames to ask the decoder for, for a clip of frames of this layout: 8-bit BGRA frames
// come as they are and are read straight into the host's frames (ffmpeg's arithmetic into BGRA is that into RGBA,
// channels in another order; into ARGB it is not); empty for RGBA at `bits`, as for the rest and as before
// (sequential).
std::string DecoderOutputFormat(hostemu::Layout layout, int bits, bool sequential);

// Host frames to the encoder: each frame is copied and written to ffmpeg by a thread of its own, so the host
// renders the next frame while ffmpeg takes this one. sequential: written on the caller's thread as it comes.
class EncodeBehind {
 public:
  EncodeBehind(VideoWriter& writer, int bits, bool sequential);
  ~EncodeBehind();
  EncodeBehind(const EncodeBehind&) = delete;
  EncodeBehind& operator=(const EncodeBehind&) = delete;

  // Queues a copy of the frame; false once ffmpeg stopped taking frames.
  bool Add(const hostemu::World& frame);
  // Queues the frame itself, which nothing may write any more.
  bool Add(std::shared_ptr<const hostemu::World> frame);
  // Waits until every frame queued is written; false when ffmpeg stopped taking them.
  bool Finish();

 private:
  bool Write(const hostemu::World& frame);
  void Run();

  VideoWriter& writer_;
  int bits_;
  bool sequential_;
  std::vector<uint8_t> raw_;
  Handoff<std::shared_ptr<const hostemu::World>> queue_;
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

// How a video render is run.
struct PipelineSetup {
  int64_t first = 0, count = 0;  // frames first .. first+count-1 of the clip (fewer when the video ends before)
  int threads = 1;               // host threads rendering at once
  int bits = 8;                  // of the frames the writer was opened for
  bool sequential = false;       // decode, render and encode one after another, as before they overlapped
};

struct PipelineResult {
  int64_t rendered = 0;
  std::string failure;  // empty when every stage went well
};

// The failure of a render whose encoder stopped taking frames; ffmpeg's own reason, from closing the writer, says
// more.
constexpr const char* kEncoderStopped = "ffmpeg stopped taking frames";

// Called for every frame written, in frame order, on one of the rendering threads.
using FrameWritten = std::function<void(int64_t frame, const hostemu::World& output)>;

// Renders the clip's frames through the host into the writer. The clip decodes ahead on a thread of its own for
// the time of the call; the writer is not closed. Any stage failing stops the others.
PipelineResult RunPipeline(hostemu::Host& host, StreamedClip& clip, VideoWriter& writer, const PipelineSetup& setup,
                           const FrameWritten& written);

}  // namespace brivana::cli
