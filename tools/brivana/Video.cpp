#include "tools/brivana/Video.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>

#include "tools/brivana/ProcessPipe.h"

namespace brivana::cli {

namespace {

constexpr int kExitNotFound = 127;  // what the shell answers for a program it cannot find

std::map<std::string, std::string> KeyValues(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    // The first of a key wins: the stream's own values come before the container's.
    if (eq != std::string::npos && !out.count(line.substr(0, eq))) out[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  return out;
}

bool Number(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end && *end == '\0' && std::isfinite(value);
}

bool Fraction(const std::string& text, int& num, int& den) {
  const size_t slash = text.find('/');
  double n = 0, d = 1;
  if (slash == std::string::npos) {
    if (!Number(text, n)) return false;
  } else if (!Number(text.substr(0, slash), n) || !Number(text.substr(slash + 1), d)) {
    return false;
  }
  if (n <= 0 || d <= 0 || n > 1e6 || d > 1e6 || n != std::floor(n) || d != std::floor(d)) return false;
  num = static_cast<int>(n);
  den = static_cast<int>(d);
  return true;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Ending(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Lower(path.substr(dot));
}

const char* PixelFormat(int bits) { return bits == 16 ? "rgba64le" : "rgba"; }

}  // namespace

bool ProbeVideo(const std::string& path, VideoInfo& info, std::string& error) {
  std::string text;
  const int status = RunAndRead({"ffprobe", "-v", "quiet", "-select_streams", "v:0", "-show_entries",
                                 "stream=width,height,r_frame_rate,nb_frames,duration:stream_tags=rotate:"
                                 "stream_side_data=rotation:format=duration",
                                 "-of", "default=noprint_wrappers=1", path},
                                text);
  if (status == kExitNotFound || status == -1) {
    error = "ffprobe could not be run; video needs ffmpeg (scripts/setup installs it)";
    return false;
  }
  std::map<std::string, std::string> kv = KeyValues(text);
  double w = 0, h = 0;
  if (status != 0 || !Number(kv["width"], w) || !Number(kv["height"], h) || w < 1 || h < 1) {
    error = path + " is not a video or picture brivana can read";
    return false;
  }
  VideoInfo out;
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  if (!Fraction(kv["r_frame_rate"], out.rateNum, out.rateDen)) {
    error = path + " has no frame rate brivana understands (" + kv["r_frame_rate"] + ")";
    return false;
  }
  double rotation = 0;
  if (!Number(kv["rotation"], rotation)) Number(kv["TAG:rotate"], rotation);
  if (std::fmod(std::fabs(rotation), 180.0) == 90.0) std::swap(out.width, out.height);  // ffmpeg turns it upright
  double frames = 0, duration = 0;
  if (Number(kv["nb_frames"], frames) && frames > 0) {
    out.frames = static_cast<int64_t>(frames);
    out.frameCountExact = true;
  } else if (Number(kv["duration"], duration) && duration > 0) {
    out.frames = std::llround(duration * out.rateNum / out.rateDen);
  }
  std::string audio;
  if (RunAndRead({"ffprobe", "-v", "quiet", "-select_streams", "a", "-show_entries", "stream=index", "-of",
                  "csv=p=0", path},
                 audio) == 0) {
    out.hasAudio = audio.find_first_of("0123456789") != std::string::npos;
  }
  info = out;
  return true;
}

VideoReader::~VideoReader() {
  std::string ignored;
  Close(ignored);
}

bool VideoReader::Open(const std::string& path, const VideoInfo& info, int bits, std::string& error) {
  frameBytes_ = size_t(info.width) * info.height * (bits == 16 ? 8 : 4);
  pipe_ = OpenPipe({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
                    "-f", "rawvideo", "-pix_fmt", PixelFormat(bits), "-"},
                   true);
  if (!pipe_) {
    error = "ffmpeg could not be started; video needs ffmpeg (scripts/setup installs it)";
    return false;
  }
  return true;
}

bool VideoReader::Next(std::vector<uint8_t>& frame) {
  if (!pipe_) return false;
  frame.resize(frameBytes_);
  const size_t n = std::fread(frame.data(), 1, frameBytes_, pipe_);
  if (n == frameBytes_) return true;
  if (n > 0) partialFrame_ = true;
  return false;
}

bool VideoReader::Close(std::string& error) {
  if (!pipe_) return true;
  // Drain what is left, so the decoder is not stopped by a broken pipe.
  char buffer[65536];
  while (std::fread(buffer, 1, sizeof buffer, pipe_) > 0) {
  }
  const int status = ClosePipe(pipe_);
  pipe_ = nullptr;
  if (status == kExitNotFound) {
    error = "ffmpeg could not be run; video needs ffmpeg (scripts/setup installs it)";
    return false;
  }
  if (status != 0) {
    error = "ffmpeg could not decode the whole video (exit status " + std::to_string(status) + ")";
    return false;
  }
  if (partialFrame_) {
    error = "the video ends in the middle of a frame";
    return false;
  }
  return true;
}

VideoWriter::~VideoWriter() {
  std::string ignored;
  Close(ignored);
}

bool VideoWriter::Open(const std::string& path, const VideoInfo& info, int bits, const std::string& audioFrom,
                       std::string& error) {
  frameBytes_ = size_t(info.width) * info.height * (bits == 16 ? 8 : 4);
  std::vector<std::string> cmd = {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", PixelFormat(bits),
                                  "-s", std::to_string(info.width) + "x" + std::to_string(info.height),
                                  "-framerate", std::to_string(info.rateNum) + "/" + std::to_string(info.rateDen),
                                  "-i", "-"};
  const bool audio = info.hasAudio && !audioFrom.empty();
  if (audio) cmd.insert(cmd.end(), {"-i", audioFrom});
  cmd.insert(cmd.end(), {"-map", "0:v:0"});
  const std::string ending = Ending(path);
  if (audio) {
    cmd.insert(cmd.end(), {"-map", "1:a?"});
    // The same kind of file takes the sound as it is; another kind gets it in its usual codec.
    if (ending == Ending(audioFrom)) cmd.insert(cmd.end(), {"-c:a", "copy"});
  }
  // Frames go back in BT.709 and are labelled so, as they were decoded.
  cmd.insert(cmd.end(), {"-vf", "scale=out_color_matrix=bt709:out_range=tv", "-colorspace", "bt709",
                         "-color_primaries", "bt709", "-color_trc", "bt709"});
  if (ending == ".mp4" || ending == ".m4v" || ending == ".mov" || ending == ".mkv") {
    const bool even = info.width % 2 == 0 && info.height % 2 == 0;
        // A quick preset: the encoder shares the processors with the effect.
    cmd.insert(cmd.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "16", "-pix_fmt",
                           even ? "yuv420p" : "yuv444p"});
    if (ending != ".mkv") cmd.insert(cmd.end(), {"-movflags", "+faststart"});
  }
  cmd.push_back(path);
  pipe_ = OpenPipe(cmd, false);
  if (!pipe_) {
    error = "ffmpeg could not be started; video needs ffmpeg (scripts/setup installs it)";
    return false;
  }
  return true;
}

bool VideoWriter::Write(const uint8_t* frame) {
  if (!pipe_ || failed_) return false;
  if (std::fwrite(frame, 1, frameBytes_, pipe_) != frameBytes_) failed_ = true;
  return !failed_;
}

bool VideoWriter::Close(std::string& error) {
  if (!pipe_) return !failed_;
  const int status = ClosePipe(pipe_);
  pipe_ = nullptr;
  if (status == kExitNotFound) {
    error = "ffmpeg could not be run; video needs ffmpeg (scripts/setup installs it)";
    return false;
  }
  if (status != 0 || failed_) {
    error = "ffmpeg could not encode the video (exit status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

}  // namespace brivana::cli
