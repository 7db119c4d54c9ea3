// Image sequences: numbered pictures named by a pattern with one printf-style number ("shot_%04d.png",
// "frame%d.tiff"), read and written through ffmpeg as the frames of a video.
#pragma once

#include <cstdint>
#include <string>

namespace brivana::cli {

// Whether the name holds one number pattern, %d or %0Nd.
bool IsSequenceName(const std::string& path);

// The file name of frame number in the pattern ("shot_%04d.png", 7 -> "shot_0007.png").
std::string SequenceFileName(const std::string& pattern, int64_t number);

// The pattern with its ending changed to the one given (".partial.png"), for writing before the renames.
std::string SequenceWithEnding(const std::string& pattern, const std::string& ending);

struct SequenceFiles {
  int64_t first = 0;  // the lowest number present
  int64_t count = 0;  // files from first on without a gap
};

// The numbered files of the pattern that exist. False with a message when there are none.
bool FindSequence(const std::string& pattern, SequenceFiles& files, std::string& error);

}  // namespace brivana::cli
