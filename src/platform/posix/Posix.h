// Helpers shared by the POSIX implementation files.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Expected.h"
#include "platform/Platform.h"

namespace platform {

/// Owns a file descriptor; closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

/// A folder held open for the run (Folder).
struct FolderState {
  std::string path;  // as opened; empty: the current folder
  UniqueFd fd;       // O_RDONLY | O_DIRECTORY
  FileIdentity identity;
};

inline std::string ErrorText(int code) { return std::strerror(code); }

/// The failure that code (by default errno) stands for.
inline SystemError ErrnoError(int code = errno) {
  return {static_cast<std::uint32_t>(code), ErrorText(code)};
}

/// Which file or folder a stat describes: its device and inode.
inline FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity identity;
  identity.volume = static_cast<std::uint64_t>(info.st_dev);
  const auto inode = static_cast<std::uint64_t>(info.st_ino);
  std::memcpy(identity.id.data(), &inode, sizeof(inode));
  return identity;
}

/// ASCII case folding: file and registry names compare the same in every locale.
inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline void AsciiLowerInPlace(std::string& text) {
  for (char& c : text) c = AsciiLower(c);
}
inline char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace platform
