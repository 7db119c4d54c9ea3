#include "tools/brivana/FramePipeline.h"

#include <algorithm>
#include <cstring>

namespace brivana::cli {

namespace {

// Encoded frames waiting behind the one being rendered; each holds a whole frame.
constexpr size_t kFramesQueued = 2;

bool DirectLayout(hostemu::Layout layout, int bits, bool sequential) {
  return !sequential && bits == 8 && (layout == hostemu::Layout::Bgra8 || layout == hostemu::Layout::Argb8);
}

}  // namespace

std::string EncoderInputFormat(hostemu::Layout layout, int bits, bool sequential) {
  if (DirectLayout(layout, bits, sequential)) return layout == hostemu::Layout::Bgra8 ? "bgra" : "argb";
  return bits == 16 ? "rgba64le" : "rgba";
}

std::string DecoderOutputFormat(hostemu::Layout layout, int bits, bool sequential) {
  return !sequential && bits == 8 && layout == hostemu::Layout::Bgra8 ? "bgra" : "";
}

EncodeBehind::EncodeBehind(VideoWriter& writer, int bits, bool sequential)
    : writer_(writer), bits_(bits), sequential_(sequential), queue_(kFramesQueued) {
  if (!sequential_) thread_ = std::thread([this] { Run(); });
}

EncodeBehind::~EncodeBehind() {
  queue_.Abandon();
  if (thread_.joinable()) thread_.join();
}

bool EncodeBehind::Write(const hostemu::World& frame) {
  const int width = frame.world.width, height = frame.world.height;
  if (DirectLayout(frame.layout, bits_, sequential_)) {
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    const auto* first = reinterpret_cast<const uint8_t*>(frame.world.data);
    if (frame.world.rowbytes == static_cast<A_long>(rowBytes)) return writer_.Write(first);
    raw_.resize(rowBytes * height);
    for (int y = 0; y < height; ++y)
      std::memcpy(&raw_[rowBytes * y], first + static_cast<ptrdiff_t>(y) * frame.world.rowbytes, rowBytes);
    return writer_.Write(raw_.data());
  }
  raw_.resize(static_cast<size_t>(width) * height * (bits_ == 16 ? 8 : 4));
  if (bits_ == 16) {
    hostemu::GetRgba16(frame, reinterpret_cast<uint16_t*>(raw_.data()));
  } else {
    hostemu::GetRgba8(frame, raw_.data());
  }
  return writer_.Write(raw_.data());
}

void EncodeBehind::Run() {
  std::shared_ptr<const hostemu::World> frame;
  while (queue_.Pop(frame)) {
    bool written = false;
    try {
      written = Write(*frame);
    } catch (...) {  // no memory to convert the frame: as if ffmpeg had stopped
    }
    frame.reset();
    if (!written) {
      failed_ = true;
      queue_.Abandon();  // the host stops at its next frame
      return;
    }
  }
}

bool EncodeBehind::Add(const hostemu::World& frame) {
  if (failed_) return false;
  if (sequential_) {
    if (!Write(frame)) failed_ = true;
    return !failed_;
  }
  return Add(hostemu::CopyWorld(frame));
}

bool EncodeBehind::Add(std::shared_ptr<const hostemu::World> frame) {
  if (failed_) return false;
  if (sequential_) return Add(*frame);
  return queue_.Push(std::move(frame)) && !failed_;
}

bool EncodeBehind::Finish() {
  queue_.Close();
  if (thread_.joinable()) thread_.join();
  return !failed_;
}

PipelineResult RunPipeline(hostemu::Host& host, StreamedClip& clip, VideoWriter& writer, const PipelineSetup& setup,
                           const FrameWritten& written) {
  PipelineResult result;
  if (!setup.sequential) clip.DecodeAhead();
  EncodeBehind encoder(writer, setup.bits, setup.sequential);
  try {
    host.RenderClipHandingOver(setup.first, setup.count, setup.threads,
                               [&](int64_t frame, std::shared_ptr<hostemu::World> out, const hostemu::FrameResult& r) {
      if (clip.Ended() && frame >= clip.Count()) return false;  // the end of the video
      if (r.err != PF_Err_NONE) {
        result.failure = "the effect answered error " + std::to_string(r.err) + " on frame " + std::to_string(frame);
        return false;
      }
      if (!encoder.Add(std::shared_ptr<const hostemu::World>(out))) {
        result.failure = kEncoderStopped;
        return false;
      }
      ++result.rendered;
      if (written) written(frame, *out);
      clip.Delivered(frame);
      return true;
    });
  } catch (...) {
    clip.StopDecoding();
    throw;
  }
  clip.StopDecoding();
  if (!encoder.Finish() && result.failure.empty()) result.failure = kEncoderStopped;
  return result;
}

}  // namespace brivana::cli
