// Video through the ffmpeg programs: ffprobe describes a file, ffmpeg decodes its frames to raw RGBA on a pipe, and
// a second ffmpeg encodes raw RGBA frames from a pipe, carrying the audio of the original over.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace brivana::cli {

struct VideoInfo {
  int width = 0, height = 0;  // as decoded (after the rotation ffmpeg applies)
  int rateNum = 0, rateDen = 1;  // frames per second as a fraction
  int64_t frames = -1;           // what the file says it holds (its frame count, or duration times rate); -1 unknown
  bool frameCountExact = false;  // the count came from the file's own frame count
  bool hasAudio = false;
};

// Describes the first video stream of a file. False with a message when there is none or ffprobe cannot run.
bool ProbeVideo(const std::string& path, VideoInfo& info, std::string& error);

// Frames of a video, in order, as RGBA rows packed at 8 or 16 bits per channel (16 bits: native byte order).
class VideoReader {
 public:
  VideoReader() = default;
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  bool Open(const std::string& path, const VideoInfo& info, int bits, std::string& error);
  // The next frame into frame (resized to fit); false at the end of the stream, also when it ends in mid-frame.
  bool Next(std::vector<uint8_t>& frame);
  // Ends the decoder; false with a message when it failed.
  bool Close(std::string& error);
  size_t FrameBytes() const { return frameBytes_; }

 private:
  FILE* pipe_ = nullptr;
  size_t frameBytes_ = 0;
  bool partialFrame_ = false;
};

class VideoWriter {
 public:
  VideoWriter() = default;
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Encodes into path (whose ending picks the container) frames of the given size and rate; the audio of
  // audioFrom, when it has any, goes along.
  bool Open(const std::string& path, const VideoInfo& info, int bits, const std::string& audioFrom,
            std::string& error);
  bool Write(const uint8_t* frame);
  bool Close(std::string& error);

 private:
  FILE* pipe_ = nullptr;
  size_t frameBytes_ = 0;
  bool failed_ = false;
};

}  // namespace brivana::cli
