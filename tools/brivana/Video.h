// Video through the ffmpeg programs: ffprobe describes a file, ffmpeg decodes its frames to raw RGBA on a pipe, and
// a second ffmpeg encodes raw RGBA frames from a pipe, carrying the audio of the original over. Image sequences
// ("shot_%04d.png") go the same way, as the frames of a video.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace brivana::cli {

// Colour tags as ffmpeg names them ("tv", "bt709", "smpte170m"); empty when the file does not say.
struct ColourTags {
  std::string range, matrix, transfer, primaries;
};

struct VideoInfo {
  int width = 0, height = 0;     // as decoded (after the rotation ffmpeg applies)
  int rateNum = 0, rateDen = 1;  // frames per second as a fraction
  int64_t frames = -1;           // what the file says it holds (its frame count, or duration times rate); -1 unknown
  bool frameCountExact = false;  // the count came from the file's own frame count
  bool hasAudio = false;
  std::string pixelFormat;  // ffmpeg's name of the stored pixel format ("yuv420p", "rgba64be")
  bool alpha = false;       // the stored frames have an alpha channel
  bool deep = false;        // more than 8 bits per channel are stored
  bool rgb = false;         // stored as RGB (or grey), not as Y Cb Cr
  ColourTags colour;
  bool sequence = false;    // numbered pictures ...
  int64_t firstNumber = 0;  // ... from this file number on
};

// Describes the first video stream of a file. False with a message (ffprobe's own reason where it gives one) when
// there is none or ffprobe cannot run.
bool ProbeVideo(const std::string& path, VideoInfo& info, std::string& error);
// Describes an image sequence played at rateNum / rateDen frames per second: its files and the first one's pictures.
bool ProbeSequence(const std::string& pattern, int rateNum, int rateDen, VideoInfo& info, std::string& error);

// How a render is encoded: ffmpeg's arguments for the video stream, chosen from the output's ending or --codec.
struct Encoding {
  std::string name;               // "H.264", "ProRes 4444", ... for messages
  std::vector<std::string> args;  // -c:v and its options, -pix_fmt
  bool yuv = true;                // stored as Y Cb Cr (the colour matrix applies) ...
  bool videoRange = false;        // ... always in video range (ProRes)
  bool fullRange = false;         // ... always in full range (JPEG)
  bool alpha = false;             // the alpha channel is written
  bool sequence = false;          // numbered picture files
};

// The codec names --codec takes, for messages.
const char* CodecChoices();

// Picks the encoding for output: codec ("" for the ending's own: .mp4 H.264, .mov ProRes 422 HQ or 4444 for input
// with alpha, .mkv FFV1, numbered .png/.tiff/.jpg pictures; other endings get ffmpeg's choice), crf (-1 for the
// default), frames of `bits` (8 or 16) from input. False with a message for a codec name it does not know.
bool ChooseEncoding(const std::string& output, const std::string& codec, int crf, const VideoInfo& input, int bits,
                    Encoding& encoding, std::string& error);

// Frames of a video, in order, as RGBA rows packed at 8 or 16 bits per channel (16 bits: native byte order).
class VideoReader {
 public:
  VideoReader() = default;
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  // Decodes path (an image sequence when info says so); frames counts the frames wanted from the start (-1: all).
  // Frames come as RGBA at `bits`, or in the packed layout rawFormat names by ffmpeg's name ("bgra") at as many
  // bytes a pixel.
  bool Open(const std::string& path, const VideoInfo& info, int bits, std::string& error, int64_t frames = -1,
            const std::string& rawFormat = "");
  // The next frame into frame (resized to fit); false at the end of the stream, also when it ends in mid-frame.
  bool Next(std::vector<uint8_t>& frame);
  // The same into FrameBytes() bytes at frame.
  bool Next(uint8_t* frame);
  // ffmpeg's name of the layout the frames come in.
  const std::string& Format() const { return format_; }
  // Ends the decoder; false with a message (ffmpeg's own last error line) when it failed.
  bool Close(std::string& error);
  size_t FrameBytes() const { return frameBytes_; }

 private:
  FILE* pipe_ = nullptr;
  size_t frameBytes_ = 0;
  std::string format_;
  bool partialFrame_ = false;
  std::string errorPath_;
};

class VideoWriter {
 public:
  VideoWriter() = default;
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Encodes into path (whose ending picks the container; a numbered pattern for a sequence, numbered from
  // firstNumber) frames of the given size and rate, as encoding says; the audio of audioFrom, when it has any, goes
  // along. Colour tags of info are carried over (BT.709 where it has none). Frames come as RGBA at `bits`, or in
  // the packed layout rawFormat names by ffmpeg's name ("bgra") at as many bytes a pixel.
  bool Open(const std::string& path, const VideoInfo& info, int bits, const std::string& audioFrom,
            const Encoding& encoding, std::string& error, int64_t firstNumber = 1, const std::string& rawFormat = "");
  bool Write(const uint8_t* frame);
  // Ends the encoder; false with a message naming the file and ffmpeg's own last error line when it failed.
  bool Close(std::string& error);

 private:
  FILE* pipe_ = nullptr;
  size_t frameBytes_ = 0;
  bool failed_ = false;
  std::string path_, errorPath_;
};

// Whether ffmpeg writes frames of info's size as encoding says into path: one black frame is encoded there and the
// file removed again. False with ffmpeg's reason (a container that cannot take the codec, an ending it cannot write).
bool TryEncoding(const std::string& path, const VideoInfo& info, int bits, const Encoding& encoding,
                 std::string& error);

// ffmpeg's reason from its error file: the last line a part of ffmpeg wrote ("[mp4 @ 0x...] Could not find tag for
// codec ..."), without that prefix, or else the last line; empty when there is none.
std::string LastErrorLine(const std::string& errorPath);

}  // namespace brivana::cli
