#pragma once

// Real file-system failures for tests that run as root (where file modes
// bind nobody): files the kernel refuses to change (the immutable attribute,
// which binds root too) and a small tmpfs that runs full or turns read-only.
// Each guard reports whether the kernel let it work, so a test can skip
// cleanly where it does not.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace morvek::platform::testing {

// Sets or clears the immutable attribute (chattr +i / -i). Returns the
// error number, 0 on success.
inline int set_immutable(const std::filesystem::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  int flags = 0;
  int error = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    error = errno;
  } else {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
  }
  ::close(fd);
  return error;
}

// Makes a file or folder immutable for the life of the guard, so the test
// folder can always be removed afterwards.
class Immutable {
 public:
  explicit Immutable(std::filesystem::path path) : path_(std::move(path)) {
    error_ = set_immutable(path_, true);
  }
  ~Immutable() { release(); }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;

  bool ok() const { return error_ == 0; }
  int error() const { return error_; }
  void release() {
    if (error_ == 0) set_immutable(path_, false);
    error_ = -1;
  }

 private:
  std::filesystem::path path_;
  int error_ = 0;
};

#define SKIP_UNLESS_IMMUTABLE(guard)                                                              \
  if (!(guard).ok()) {                                                                            \
    GTEST_SKIP() << "the immutable attribute is not available here (os error " << (guard).error() \
                 << ")";                                                                          \
  }

// A small tmpfs mounted on a folder of the test for the life of the guard.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::filesystem::path& at, const char* size) : at_(at) {
    std::filesystem::create_directory(at_);
    const std::string options = std::string("size=") + size + ",mode=0700";
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) != 0) error_ = errno;
  }
  ~SmallFileSystem() {
    if (error_ == 0) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool ok() const { return error_ == 0; }
  int error() const { return error_; }
  int remount_read_only() {
    return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0 ? 0 : errno;
  }

 private:
  std::filesystem::path at_;
  int error_ = 0;
};

#define SKIP_UNLESS_MOUNTED(guard)                                                    \
  if (!(guard).ok()) {                                                                \
    GTEST_SKIP() << "cannot mount a tmpfs here (os error " << (guard).error() << ")"; \
  }

}  // namespace morvek::platform::testing
