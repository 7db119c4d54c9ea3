// Path text shared by both platforms.
#include "plugin/platform/Platform.h"

namespace brivana::platform {

char PathSeparator() {
#if defined(_WIN32)
  return '\\';
#else
  return '/';
#endif
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  // Windows also accepts '/', so a folder that already ends in either gets no second separator.
  const bool ends = last == PathSeparator() || last == '/';
  return ends ? folder + name : folder + PathSeparator() + name;
}

}  // namespace brivana::platform
