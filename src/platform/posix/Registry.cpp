// The machine settings on POSIX: a registry file named by LUMEDRIN_REGISTRY,
// read once for each key object, and only when it is a regular file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Platform.h"
#include "platform/posix/Posix.h"
#include "platform/posix/RegistryFile.h"

namespace platform {

namespace {

// The registry's value types for text, as the file stores them.
constexpr std::uint32_t kString = 1;
constexpr std::uint32_t kExpandableString = 2;

RegistryFileKeys LoadRegistryFile() {
  const std::string path = EnvironmentValue("LUMEDRIN_REGISTRY");
  if (path.empty()) return {};
  // O_NONBLOCK: a FIFO must not hang the open; only a regular file is read.
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!fd.Valid() || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  // What the file held when it was looked at: no read to find its end.
  while (bytes.size() < static_cast<std::size_t>(info.st_size)) {
    const ssize_t n = read(fd.Get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return ParseRegistryFile(bytes);
}

std::string Lower(std::string text) {
  AsciiLowerInPlace(text);
  return text;
}

}  // namespace

struct RegistryKeyState {
  std::optional<RegistryFileKeys> file;
  const std::map<std::string, RegistryFileValue>* values = nullptr;
};

RegistryKey::RegistryKey() : state_(std::make_unique<RegistryKeyState>()) {}
RegistryKey::~RegistryKey() = default;

Expected<void> RegistryKey::Open(const std::string& path) {
  state_->values = nullptr;
  if (!state_->file) state_->file = LoadRegistryFile();
  std::string key = Lower(path);
  key.erase(0, std::min(key.find_first_not_of('\\'), key.size()));
  const auto found = state_->file->find(key);
  if (found == state_->file->end()) return ErrnoError(ENOENT);
  state_->values = &found->second;
  return {};
}

Expected<RegistryValue> RegistryKey::Value(const std::string& name) const {
  if (state_->values == nullptr) return ErrnoError(ENOENT);
  const auto found = state_->values->find(Lower(name));
  if (found == state_->values->end()) return ErrnoError(ENOENT);
  const RegistryFileValue& stored = found->second;
  RegistryValue value;
  value.size = stored.Data.size();
  if (stored.Type == kString || stored.Type == kExpandableString) {
    value.kind = RegistryValue::Kind::Text;
    const auto zero = std::find(stored.Data.begin(), stored.Data.end(), std::uint8_t{0});
    value.text.assign(stored.Data.begin(), zero);
  }
  return value;
}

}  // namespace platform
