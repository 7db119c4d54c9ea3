#include "tools/brivana/ImageSequence.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <system_error>

#include "tools/brivana/Utf8Path.h"

namespace brivana::cli {

namespace {

namespace fs = std::filesystem;

struct Pattern {
  std::string head, tail;  // text before and after the number
  int width = 0;           // digits at least, zero-padded (%04d); 0 for %d
  bool ok = false;
};

Pattern Parse(const std::string& path) {
  Pattern p;
  const size_t percent = path.find('%');
  if (percent == std::string::npos) return p;
  size_t i = percent + 1;
  const bool zero = i < path.size() && path[i] == '0';
  if (zero) ++i;
  int width = 0;
  while (i < path.size() && std::isdigit(static_cast<unsigned char>(path[i])) && width < 100)
    width = width * 10 + (path[i++] - '0');
  if (i >= path.size() || path[i] != 'd' || (zero && width == 0) || (!zero && width != 0)) return p;
  p.head = path.substr(0, percent);
  p.tail = path.substr(i + 1);
  if (p.tail.find('%') != std::string::npos) return p;  // one number only
  p.width = width;
  p.ok = true;
  return p;
}

}  // namespace

bool IsSequenceName(const std::string& path) { return Parse(path).ok; }

std::string SequenceFileName(const std::string& pattern, int64_t number) {
  const Pattern p = Parse(pattern);
  if (!p.ok) return pattern;
  std::string digits = std::to_string(number < 0 ? -number : number);
  if (digits.size() < size_t(p.width)) digits.insert(0, static_cast<size_t>(p.width) - digits.size(), '0');
  return p.head + (number < 0 ? "-" : "") + digits + p.tail;
}

std::string SequenceWithEnding(const std::string& pattern, const std::string& ending) {
  const Pattern p = Parse(pattern);
  if (!p.ok) return pattern;
  const size_t dot = p.tail.find_last_of('.');
  const std::string stem = dot == std::string::npos ? p.tail : p.tail.substr(0, dot);
  return pattern.substr(0, pattern.size() - p.tail.size()) + stem + ending;
}

bool FindSequence(const std::string& pattern, SequenceFiles& files, std::string& error) {
  const Pattern p = Parse(pattern);
  if (!p.ok) {
    error = pattern + " is not a numbered name like shot_%04d.png";
    return false;
  }
  const fs::path whole = PathOf(p.head + "0" + p.tail);
  const fs::path folder = whole.has_parent_path() ? whole.parent_path() : fs::path(".");
  const std::string folderText = Utf8(folder);
  // The file names are matched on the pattern's own folder text, so the names compare as the pattern writes them.
  const std::string headName = Utf8(PathOf(p.head + "0").filename());
  const std::string prefix = headName.substr(0, headName.size() - 1);
  std::error_code ec;
  std::set<int64_t> numbers;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = Utf8(it->path().filename());
    if (name.size() <= prefix.size() + p.tail.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - p.tail.size(), p.tail.size(), p.tail) != 0)
      continue;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - p.tail.size());
    if (digits.size() > 15 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const int64_t number = std::stoll(digits);
    // Only the spelling the pattern itself gives ("0007" for %04d, "7" for %d).
    if (Utf8(PathOf(SequenceFileName(pattern, number)).filename()) == name) numbers.insert(number);
  }
  if (numbers.empty()) {
    error = "cannot open " + pattern + ": no file in " + folderText + " matches the numbered name";
    return false;
  }
  files.first = *numbers.begin();
  files.count = 0;
  for (int64_t n = files.first; numbers.count(n); ++n) ++files.count;
  return true;
}

}  // namespace brivana::cli
