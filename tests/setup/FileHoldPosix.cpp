#include "tests/setup/FileHold.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brivana {

namespace {

bool SetImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

bool Writable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

FileHold::FileHold(const std::string& path, HoldKind kind) : path_(path), kind_(kind) {
  if (kind_ == HoldKind::Locked) {
    // Needs CAP_LINUX_IMMUTABLE and a file system that keeps the flag.
    handle_ = SetImmutable(path_, true) ? 1 : -1;
  } else {
    handle_ = ::chmod(path_.c_str(), 0444) == 0 ? 1 : -1;
  }
  holds_ = handle_ == 1 && !Writable(path_);
}

FileHold::~FileHold() {
  if (handle_ != 1) return;
  if (kind_ == HoldKind::Locked)
    SetImmutable(path_, false);
  else
    ::chmod(path_.c_str(), 0644);
}

}  // namespace brivana
