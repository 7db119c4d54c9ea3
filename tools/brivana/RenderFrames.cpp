#include "tools/brivana/RenderFrames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/brivana/CommandLine.h"
#include "tools/brivana/ProcessPipe.h"

namespace brivana::cli {

namespace {

// Frames kept behind the last one delivered: Strong stabilisation looks two frames back.
constexpr int64_t kFramesKeptBehind = 4;

std::string Clock(double seconds) {
  const long long s = static_cast<long long>(seconds + 0.5);
  const long long m = s / 60;
  std::string text = std::to_string(m / 60 > 0 ? m / 60 : m) + ":";
  if (m / 60 > 0) text += (m % 60 < 10 ? "0" : "") + std::to_string(m % 60) + ":";
  return text + (s % 60 < 10 ? "0" : "") + std::to_string(s % 60);
}

}  // namespace

bool LayoutFor(hostemu::App app, int depth, hostemu::Layout& layout, std::string& error) {
  using hostemu::Layout;
  if (app == hostemu::App::PremierePro) {
    if (depth == 8 || depth == 32) {
      layout = depth == 8 ? Layout::Bgra8 : Layout::Bgra32f;
      return true;
    }
    error = "Premiere Pro renders the effect at 8 or 32 bits (--depth 8 or --depth 32), not " + std::to_string(depth);
    return false;
  }
  if (depth == 8 || depth == 16 || depth == 32) {
    layout = depth == 8 ? Layout::Argb8 : depth == 16 ? Layout::Argb16 : Layout::Argb32f;
    return true;
  }
  error = "--depth takes 8, 16 or 32, not " + std::to_string(depth);
  return false;
}

std::shared_ptr<hostemu::World> WorldOf(const Picture& picture, hostemu::Layout layout) {
  auto world = hostemu::NewWorld(layout, picture.width, picture.height);
  if (picture.bits == 16) {
    hostemu::PutRgba16(*world, picture.rgba.data());
  } else {
    std::vector<uint8_t> rgba(picture.rgba.begin(), picture.rgba.end());
    hostemu::PutRgba8(*world, rgba.data());
  }
  return world;
}

Picture PictureOf(const hostemu::World& world, int bits) {
  Picture p;
  p.width = world.world.width;
  p.height = world.world.height;
  p.bits = bits;
  p.rgba.resize(static_cast<size_t>(p.width) * p.height * 4);
  if (bits == 16) {
    hostemu::GetRgba16(world, p.rgba.data());
  } else {
    std::vector<uint8_t> rgba(p.rgba.size());
    hostemu::GetRgba8(world, rgba.data());
    std::copy(rgba.begin(), rgba.end(), p.rgba.begin());
  }
  return p;
}

Picture SideBySide(const Picture& before, const Picture& after) {
  const Picture a = AtBits(before, 8), b = AtBits(after, 8);
  Picture out;
  out.bits = 8;
  out.width = a.width + b.width;
  out.height = std::max(a.height, b.height);
  out.rgba.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
  for (int y = 0; y < out.height; ++y) {
    uint16_t* row = &out.rgba[static_cast<size_t>(y) * out.width * 4];
    for (int x = 0; x < out.width; ++x) row[x * 4 + 3] = 255;
    if (y < a.height) std::copy_n(&a.rgba[static_cast<size_t>(y) * a.width * 4], static_cast<size_t>(a.width) * 4, row);
    if (y < b.height)
      std::copy_n(&b.rgba[static_cast<size_t>(y) * b.width * 4], static_cast<size_t>(b.width) * 4,
                  row + static_cast<size_t>(a.width) * 4);
  }
  return out;
}

StreamedClip::~StreamedClip() { StopDecoding(); }

std::shared_ptr<hostemu::World> StreamedClip::WorldOfRaw(const std::vector<uint8_t>& raw) const {
  auto world = hostemu::NewWorld(layout_, width_, height_);
  if (bits_ == 16) {
    hostemu::PutRgba16(*world, reinterpret_cast<const uint16_t*>(raw.data()));
  } else {
    hostemu::PutRgba8(*world, raw.data());
  }
  return world;
}

// The next frame of the reader; keep: made into a host frame, read straight into it when the reader gives the
// host's own layout (else through raw), or else only read past. False at the end of the video.
bool StreamedClip::Read(std::vector<uint8_t>& raw, bool keep, std::shared_ptr<hostemu::World>& world) {
  if (keep && bits_ == 8 && layout_ == hostemu::Layout::Bgra8 && reader_.Format() == "bgra") {
    auto read = hostemu::NewWorld(layout_, width_, height_);
    if (read->bytes.size() != reader_.FrameBytes() || !reader_.Next(read->bytes.data())) return false;
    world = std::move(read);
    return true;
  }
  if (!reader_.Next(raw)) return false;
  world = keep ? WorldOfRaw(raw) : nullptr;
  return true;
}

// The next frame of the video, from the decoding thread when there is one.
bool StreamedClip::NextDecoded(std::shared_ptr<hostemu::World>& world, bool keep) {
  if (decodingAhead_) return ahead_.Pop(world);
  return Read(raw_, keep, world);
}

std::shared_ptr<hostemu::World> StreamedClip::Frame(int64_t index) {
  std::lock_guard<std::mutex> held(lock_);
  if (index < keepFrom_ || index < 0) return nullptr;
  while (!ended_ && decoded_ <= index) {
    std::shared_ptr<hostemu::World> world;
    if (!NextDecoded(world, decoded_ >= keepFrom_)) {
      ended_ = true;
      break;
    }
    if (decoded_ < keepFrom_) {  // before the frames rendered and their neighbours
      ++decoded_;
      continue;
    }
    frames_[decoded_++] = std::move(world);
  }
  auto it = frames_.find(index);
  return it == frames_.end() ? nullptr : it->second;
}

void StreamedClip::DecodeAhead() {
  std::lock_guard<std::mutex> held(lock_);
  if (decodingAhead_ || ended_) return;
  decodingAhead_ = true;
  const int64_t skip = std::max<int64_t>(0, keepFrom_ - decoded_);
  decoder_ = std::thread([this, skip] {
    std::vector<uint8_t> raw;
    try {
      std::shared_ptr<hostemu::World> world;
      for (int64_t n = 0; Read(raw, n >= skip, world); ++n) {
        if (!ahead_.Push(std::move(world))) break;
      }
    } catch (...) {  // no memory for another frame: the clip ends there, and the render says it ended early
    }
    ahead_.Close();
  });
}

void StreamedClip::StopDecoding() {
  ahead_.Abandon();
  if (decoder_.joinable()) decoder_.join();
  std::lock_guard<std::mutex> held(lock_);
  if (decodingAhead_) ended_ = true;  // the reader is not read again
}

void StreamedClip::Delivered(int64_t index) {
  std::lock_guard<std::mutex> held(lock_);
  keepFrom_ = std::max(keepFrom_, index - kFramesKeptBehind);
  frames_.erase(frames_.begin(), frames_.lower_bound(keepFrom_));
}

void StreamedClip::StartAt(int64_t first) {
  std::lock_guard<std::mutex> held(lock_);
  keepFrom_ = std::max<int64_t>(0, first - kFramesKeptBehind);
}

bool StreamedClip::Ended() {
  std::lock_guard<std::mutex> held(lock_);
  return ended_;
}

int64_t StreamedClip::Count() {
  std::lock_guard<std::mutex> held(lock_);
  return decoded_;
}

hostemu::Clip StreamedClip::AsClip() {
  hostemu::Clip clip;
  clip.layout = layout_;
  clip.width = width_;
  clip.height = height_;
  clip.frame = [this](int64_t i) { return Frame(i); };
  return clip;
}

Progress::Progress(int64_t total)
    : total_(total), shown_(ErrorIsTerminal()), start_(std::chrono::steady_clock::now()), lastDrawn_(start_) {}

double Progress::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::Update(int64_t done) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastDrawn_ < std::chrono::milliseconds(200) && done != total_) return;
  lastDrawn_ = now;
  const double seconds = Seconds();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string line = "\r" + PadLeft(std::to_string(done), 5);
  if (total_ > 0) {
    const int64_t shownDone = std::min(done, total_);
    const int filled = static_cast<int>(30 * shownDone / total_);
    line += "/" + std::to_string(total_) + " frames [" + std::string(static_cast<size_t>(filled), '#') +
            std::string(static_cast<size_t>(30 - filled), '.') + "] ";
  } else {
    line += " frames ";
  }
  line += FormatNumber(std::round(rate * 10) / 10) + " frames/s";
  if (total_ > 0 && rate > 0)
    line += ", " + Clock(static_cast<double>(std::max<int64_t>(0, total_ - done)) / rate) + " left";
  PrintError(line + "   ");
}

void Progress::Finish() {
  if (shown_) PrintError("\n");
}

}  // namespace brivana::cli
