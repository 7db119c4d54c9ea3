// Diagnostics: one time-stamped line per message in <local app data>/Brivana/Brivana.log, and the same message on
// standard error. Messages are cut to 511 characters. Never fails towards the caller; any thread may call it.
#pragma once

namespace brivana {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void WriteLog(const char* format, ...);

}  // namespace brivana
