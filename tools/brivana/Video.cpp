#include "tools/brivana/Video.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "plugin/platform/Platform.h"
#include "tools/brivana/ImageSequence.h"
#include "tools/brivana/Pictures.h"
#include "tools/brivana/ProcessPipe.h"

namespace brivana::cli {

namespace {

constexpr int kExitNotFound = 127;  // what the shell answers for a program it cannot find
constexpr const char* kNoFfmpeg = "ffmpeg could not be run; video needs ffmpeg (scripts/setup installs it)";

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

// Containers that hold sound beside the picture; the rest (.y4m, numbered pictures) get the picture alone.
bool TakesSound(const std::string& path) {
  static const char* const kEndings[] = {".mp4",  ".m4v", ".mov", ".mkv",  ".webm", ".avi", ".mxf", ".ts",
                                         ".m2ts", ".mts", ".mpg", ".mpeg", ".flv",  ".ogv", ".wmv", ".nut"};
  const std::string ending = Ending(path);
  return !IsSequenceName(path) && std::find(std::begin(kEndings), std::end(kEndings), ending) != std::end(kEndings);
}

// A file for one ffmpeg run's standard error, in the temporary folder.
std::string NewErrorPath() {
  static std::atomic<int> counter{0};
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  const std::string name = "brivana-ffmpeg-" + std::to_string(platform::MonotonicMicroseconds()) + "-" +
                           std::to_string(counter.fetch_add(1)) + ".txt";
  if (ec) return name;
  const auto u8 = (folder / name).u8string();  // UTF-8, as the pipe's command line takes names
  return std::string(u8.begin(), u8.end());
}

// What ffprobe tells of a pixel format by its name: alpha, depth, RGB or Y Cb Cr.
void DescribePixelFormat(const std::string& f, VideoInfo& info) {
  info.pixelFormat = f;
  info.alpha = f.rfind("yuva", 0) == 0 || f.rfind("gbrap", 0) == 0 || f.rfind("ya", 0) == 0 ||
               f.find("rgba") != std::string::npos || f.find("bgra") != std::string::npos ||
               f.find("argb") != std::string::npos || f.find("abgr") != std::string::npos;
  info.rgb = f.find("rgb") != std::string::npos || f.find("bgr") != std::string::npos || f.rfind("gbr", 0) == 0 ||
             f.rfind("gray", 0) == 0 || f.rfind("ya", 0) == 0 || f == "pal8" || f == "monob" || f == "monow";
  // Deep formats carry their depth in the name: p10le, gray16be, rgb48be, rgba64le, ya16, p010.
  bool deep = false;
  for (const char* d : {"9", "10", "12", "14", "16", "48", "64", "f32", "f16"}) {
    const size_t at = f.find(d);
    if (at != std::string::npos && at > 0 && !std::isdigit(static_cast<unsigned char>(f[at - 1]))) deep = true;
  }
  // nv12 and nv16 name their layout, not their depth; p010 and p016 are deep semi-planar formats.
  if (f.rfind("nv", 0) == 0) deep = false;
  if (f.size() >= 4 && f[0] == 'p' && std::isdigit(static_cast<unsigned char>(f[1]))) deep = f.substr(2, 2) != "08";
  info.deep = deep;
}

void ReadColourTags(std::map<std::string, std::string>& kv, ColourTags& tags) {
  auto known = [](const std::string& v) { return v == "unknown" || v == "unspecified" || v == "reserved" ? "" : v; };
  tags.range = known(kv["color_range"]);
  tags.matrix = known(kv["color_space"]);
  tags.transfer = known(kv["color_transfer"]);
  tags.primaries = known(kv["color_primaries"]);
}

// The colour matrix by the name ffmpeg's scaler takes, for the matrix a file is tagged with.
std::string ScalerMatrix(const std::string& tag) {
  if (tag == "bt470bg" || tag == "smpte170m") return "bt601";
  if (tag == "bt2020nc" || tag == "bt2020c") return "bt2020";
  if (tag == "fcc" || tag == "smpte240m") return tag;
  return "bt709";  // also for a file that does not say: frames of today are BT.709
}

std::string ScalerRange(const std::string& tag) { return tag == "pc" ? "pc" : "tv"; }

bool RunProbe(const std::vector<std::string>& args, std::string& text, std::string& reason) {
  const std::string errorPath = NewErrorPath();
  const int status = RunAndRead(args, text, errorPath);
  reason = LastErrorLine(errorPath);
  RemoveFile(errorPath);
  return status == 0;
}

bool ProbeStream(const std::string& path, VideoInfo& out, std::string& error) {
  std::string text, reason;
  const std::vector<std::string> cmd = {
      "ffprobe",
      "-v",
      "error",
      "-select_streams",
      "v:0",
      "-show_entries",
      "stream=width,height,r_frame_rate,nb_frames,duration,pix_fmt,color_range,color_space,color_transfer,"
      "color_primaries:stream_tags=rotate:stream_side_data=rotation:format=duration",
      "-of",
      "default=noprint_wrappers=1",
      path};
  const bool ran = RunProbe(cmd, text, reason);
  std::string version;
  if (!ran && RunAndRead({"ffprobe", "-version"}, version) != 0) {
    error = "ffprobe could not be run; video needs ffmpeg (scripts/setup installs it)";
    return false;
  }
  std::map<std::string, std::string> kv = KeyValues(text);
  double w = 0, h = 0;
  if (!ran || !Number(kv["width"], w) || !Number(kv["height"], h) || w < 1 || h < 1) {
    error = path + " is not a video or picture brivana can read" + (reason.empty() ? "" : " (" + reason + ")");
    return false;
  }
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  double rotation = 0;
  if (!Number(kv["rotation"], rotation)) Number(kv["TAG:rotate"], rotation);
  if (std::fmod(std::fabs(rotation), 180.0) == 90.0) std::swap(out.width, out.height);  // ffmpeg turns it upright
  DescribePixelFormat(kv["pix_fmt"], out);
  ReadColourTags(kv, out.colour);
  if (!Fraction(kv["r_frame_rate"], out.rateNum, out.rateDen)) {
    out.rateNum = 0;
    out.rateDen = 1;
  }
  double frames = 0, duration = 0;
  if (Number(kv["nb_frames"], frames) && frames > 0) {
    out.frames = static_cast<int64_t>(frames);
    out.frameCountExact = true;
  } else if (out.rateNum > 0 && Number(kv["duration"], duration) && duration > 0) {
    out.frames = std::llround(duration * out.rateNum / out.rateDen);
  }
  return true;
}

}  // namespace

std::string LastErrorLine(const std::string& errorPath) {
  std::ifstream in(std::filesystem::u8path(errorPath), std::ios::binary);
  std::string line, last, lastOwn;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '-')) line.pop_back();
    if (line.empty()) continue;
    last = line;
    // "[component @ 0x...] reason": a part of ffmpeg saying what went wrong, before the summary lines that follow.
    const size_t close = line.find("] ");
    if (line[0] == '[' && close != std::string::npos) lastOwn = line.substr(close + 2);
  }
  return lastOwn.empty() ? last : lastOwn;
}

bool ProbeVideo(const std::string& path, VideoInfo& info, std::string& error) {
  VideoInfo out;
  if (!ProbeStream(path, out, error)) return false;
  if (out.rateNum <= 0) {
    error = path + " has no frame rate brivana understands";
    return false;
  }
  std::string audio, reason;
  if (RunProbe(
          {"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of", "csv=p=0", path},
          audio, reason)) {
    out.hasAudio = audio.find_first_of("0123456789") != std::string::npos;
  }
  info = out;
  return true;
}

bool ProbeSequence(const std::string& pattern, int rateNum, int rateDen, VideoInfo& info, std::string& error) {
  SequenceFiles files;
  if (!FindSequence(pattern, files, error)) return false;
  VideoInfo out;
  if (!ProbeStream(SequenceFileName(pattern, files.first), out, error)) return false;
  out.rateNum = rateNum;
  out.rateDen = rateDen;
  out.frames = files.count;
  out.frameCountExact = true;
  out.sequence = true;
  out.firstNumber = files.first;
  info = out;
  return true;
}

const char* CodecChoices() { return "h264, h265, prores, prores4444 or ffv1"; }

bool ChooseEncoding(const std::string& output, const std::string& codec, int crf, const VideoInfo& input, int bits,
                    Encoding& encoding, std::string& error) {
  const std::string ending = Ending(output);
  const bool deep = bits == 16;
  const bool even = input.width % 2 == 0 && input.height % 2 == 0;
  Encoding e;
  std::string name = Lower(codec);
  if (IsSequenceName(output)) {
    if (!name.empty()) {
      error = "--codec is for video files; numbered pictures are written as their ending says";
      return false;
    }
    e.sequence = true;
    e.yuv = ending == ".jpg" || ending == ".jpeg";
    e.alpha = input.alpha;
    if (ending == ".png") {
      e.name = "PNG";
      e.args = {"-c:v", "png", "-pix_fmt", deep ? (e.alpha ? "rgba64be" : "rgb48be") : (e.alpha ? "rgba" : "rgb24")};
    } else if (ending == ".tif" || ending == ".tiff") {
      e.name = "TIFF";
      e.args = {"-c:v",    "tiff",     "-compression_algo",
                "deflate", "-pix_fmt", deep ? (e.alpha ? "rgba64le" : "rgb48le") : (e.alpha ? "rgba" : "rgb24")};
    } else if (ending == ".jpg" || ending == ".jpeg") {
      e.name = "JPEG";
      e.alpha = false;
      e.fullRange = true;
      e.args = {"-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj444p"};
    } else {
      error = "numbered pictures are written as .png, .tiff or .jpg, not " +
              (ending.empty() ? "without an ending" : ending);
      return false;
    }
    encoding = e;
    return true;
  }
  if (name.empty()) {
    if (ending == ".mp4" || ending == ".m4v") name = "h264";
    if (ending == ".mov") name = input.alpha ? "prores4444" : "prores";
    if (ending == ".mkv") name = "ffv1";
  }
  if (name == "hevc" || name == "libx265") name = "h265";
  if (name == "libx264" || name == "avc") name = "h264";
  if (name == "prores_ks") name = "prores";
  if (!name.empty() && name != "h264" && name != "h265" && name != "prores" && name != "prores4444" && name != "ffv1") {
    error = "--codec takes " + std::string(CodecChoices()) + ", not \"" + codec + "\"";
    return false;
  }
  const std::string quality = std::to_string(crf >= 0 ? crf : name == "h265" ? 18 : 16);
  if (name == "h264") {
    e.name = "H.264";
    // A quick preset: the encoder shares the processors with the effect.
    e.args = {"-c:v", "libx264", "-preset",  "veryfast",
              "-crf", quality,   "-pix_fmt", std::string(even ? "yuv420p" : "yuv444p") + (deep ? "10le" : "")};
  } else if (name == "h265") {
    e.name = "H.265";
    e.args = {"-c:v",         "libx265",
              "-preset",      "veryfast",
              "-crf",         quality,
              "-x265-params", "log-level=error",
              "-pix_fmt",     std::string(even ? "yuv420p" : "yuv444p") + (deep ? "10le" : "")};
    // The tag players on Apple systems look for in MP4 and QuickTime files.
    if (ending == ".mp4" || ending == ".m4v" || ending == ".mov") e.args.insert(e.args.end(), {"-tag:v", "hvc1"});
  } else if (name == "prores") {
    e.name = "ProRes 422 HQ";
    e.videoRange = true;
    e.args = {"-c:v", "prores_ks", "-profile:v", "3", "-vendor", "apl0", "-pix_fmt", "yuv422p10le"};
  } else if (name == "prores4444") {
    e.alpha = input.alpha;
    e.name = "ProRes 4444";
    e.videoRange = true;
    e.args = {"-c:v",    "prores_ks", "-profile:v", "4",
              "-vendor", "apl0",      "-pix_fmt",   e.alpha ? "yuva444p10le" : "yuv444p10le"};
  } else if (name == "ffv1") {
    // Lossless, and in RGB: exactly the frames the effect gave back.
    e.name = "FFV1";
    e.yuv = false;
    e.alpha = input.alpha;
    e.args = {"-c:v", "ffv1",     "-level",
              "3",    "-pix_fmt", deep ? (e.alpha ? "rgba64le" : "rgb48le") : (e.alpha ? "bgra" : "bgr0")};
  } else {
    e.name = ending.empty() ? "ffmpeg's choice" : "ffmpeg's choice for " + ending;
  }
  if (crf >= 0 && name != "h264" && name != "h265") {
    error = "--crf is for H.264 and H.265; " + e.name + " takes none";
    return false;
  }
  encoding = e;
  return true;
}

bool TryEncoding(const std::string& path, const VideoInfo& info, int bits, const Encoding& encoding,
                 std::string& error) {
  VideoWriter writer;
  bool ok = writer.Open(path, info, bits, "", encoding, error, 0);
  if (ok) {
    const std::vector<uint8_t> black(static_cast<size_t>(info.width) * info.height * (bits == 16 ? 8 : 4), 0);
    writer.Write(black.data());
    ok = writer.Close(error);
  }
  if (IsSequenceName(path)) {
    RemoveFile(SequenceFileName(path, 0));
  } else {
    RemoveFile(path);
  }
  return ok;
}

VideoReader::~VideoReader() {
  std::string ignored;
  Close(ignored);
}

bool VideoReader::Open(const std::string& path, const VideoInfo& info, int bits, std::string& error, int64_t frames,
                       const std::string& rawFormat) {
  frameBytes_ = static_cast<size_t>(info.width) * info.height * (bits == 16 ? 8 : 4);
  format_ = rawFormat.empty() ? PixelFormat(bits) : rawFormat;
  std::vector<std::string> cmd = {"ffmpeg", "-v", "error", "-nostdin"};
  if (info.sequence) {
    cmd.insert(cmd.end(), {"-framerate", std::to_string(info.rateNum) + "/" + std::to_string(info.rateDen),
                           "-start_number", std::to_string(info.firstNumber), "-f", "image2"});
  }
  cmd.insert(cmd.end(), {"-i", path, "-map", "0:v:0", "-fps_mode", "passthrough"});
  if (frames >= 0) cmd.insert(cmd.end(), {"-frames:v", std::to_string(frames)});
  // Y Cb Cr turns into RGB by the matrix and range the file is tagged with (BT.709, video range when untagged), as
  // the encoder turns it back.
  if (!info.rgb) {
    cmd.insert(cmd.end(), {"-vf", "scale=in_color_matrix=" + ScalerMatrix(info.colour.matrix) +
                                      ":in_range=" + ScalerRange(info.colour.range)});
  }
  cmd.insert(cmd.end(), {"-f", "rawvideo", "-pix_fmt", format_, "-"});
  errorPath_ = NewErrorPath();
  pipe_ = OpenPipe(cmd, true, errorPath_);
  if (!pipe_) {
    error = kNoFfmpeg;
    return false;
  }
  return true;
}

bool VideoReader::Next(std::vector<uint8_t>& frame) {
  if (!pipe_) return false;
  frame.resize(frameBytes_);
  return Next(frame.data());
}

bool VideoReader::Next(uint8_t* frame) {
  if (!pipe_) return false;
  const size_t n = std::fread(frame, 1, frameBytes_, pipe_);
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
  const std::string reason = LastErrorLine(errorPath_);
  RemoveFile(errorPath_);
  if (status == kExitNotFound) {
    error = kNoFfmpeg;
    return false;
  }
  if (status != 0) {
    error = "ffmpeg could not decode the whole video" + (reason.empty() ? "" : " (" + reason + ")");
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
                       const Encoding& encoding, std::string& error, int64_t firstNumber,
                       const std::string& rawFormat) {
  path_ = path;
  frameBytes_ = static_cast<size_t>(info.width) * info.height * (bits == 16 ? 8 : 4);
  std::vector<std::string> cmd = {"ffmpeg",     "-v",
                                  "error",      "-y",
                                  "-f",         "rawvideo",
                                  "-pix_fmt",   rawFormat.empty() ? PixelFormat(bits) : rawFormat,
                                  "-s",         std::to_string(info.width) + "x" + std::to_string(info.height),
                                  "-framerate", std::to_string(info.rateNum) + "/" + std::to_string(info.rateDen),
                                  "-i",         "-"};
  const bool audio = info.hasAudio && !audioFrom.empty() && TakesSound(path);
  if (audio) cmd.insert(cmd.end(), {"-i", audioFrom});
  cmd.insert(cmd.end(), {"-map", "0:v:0"});
  const std::string ending = Ending(path);
  if (audio) {
    cmd.insert(cmd.end(), {"-map", "1:a?"});
    // The same kind of file takes the sound as it is; another kind gets it in its usual codec.
    if (ending == Ending(audioFrom)) cmd.insert(cmd.end(), {"-c:a", "copy"});
  }
  // Colour goes out as it came in: back to Y Cb Cr by the input's matrix and range, labelled with the input's tags
  // (BT.709 where it said nothing). The labels go on the frames, where every encoder (ProRes too) takes them from,
  // by the names ffprobe gave them.
  const ColourTags& tags = info.colour;
  const std::string primaries = tags.primaries.empty() ? "bt709" : tags.primaries;
  const std::string transfer = tags.transfer.empty() ? "bt709" : tags.transfer;
  std::string filter = "setparams=color_primaries=" + primaries + ":color_trc=" + transfer;
  if (encoding.yuv) {
    // JPEG pictures are BT.601 by their own convention, whatever the video was.
    const std::string matrix = encoding.fullRange                            ? "bt470bg"
                               : tags.matrix.empty() || tags.matrix == "gbr" ? "bt709"
                                                                             : tags.matrix;
    const std::string range = encoding.fullRange ? "pc" : encoding.videoRange ? "tv" : ScalerRange(tags.range);
    filter = "scale=out_color_matrix=" + ScalerMatrix(matrix) + ":out_range=" + range + "," + filter +
             ":colorspace=" + matrix + ":range=" + range;
  }
  cmd.insert(cmd.end(), {"-vf", filter});
  cmd.insert(cmd.end(), encoding.args.begin(), encoding.args.end());
  if (encoding.sequence) {
    cmd.insert(cmd.end(), {"-f", "image2", "-start_number", std::to_string(firstNumber)});
  } else if (ending == ".mp4" || ending == ".m4v" || ending == ".mov") {
    cmd.insert(cmd.end(), {"-movflags", "+faststart"});
  }
  cmd.push_back(path);
  errorPath_ = NewErrorPath();
  pipe_ = OpenPipe(cmd, false, errorPath_);
  if (!pipe_) {
    error = kNoFfmpeg;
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
  const std::string reason = LastErrorLine(errorPath_);
  RemoveFile(errorPath_);
  if (status == kExitNotFound) {
    error = kNoFfmpeg;
    return false;
  }
  if (status != 0 || failed_) {
    const std::string ending = Ending(path_);
    error = "ffmpeg cannot write these frames to " +
            (ending.empty() ? "a file without an ending" : "a " + ending + " file") +
            (reason.empty() ? " (exit status " + std::to_string(status) + ")" : ": " + reason);
    return false;
  }
  return true;
}

}  // namespace brivana::cli
