// The machine settings on Windows: HKEY_LOCAL_MACHINE, read only.
#include <algorithm>
#include <vector>

#include "platform/Platform.h"
#include "platform/win32/Win32.h"

namespace platform {

struct RegistryKeyState {
  HKEY key = nullptr;
  void Close() {
    if (key != nullptr) RegCloseKey(key);
    key = nullptr;
  }
};

RegistryKey::RegistryKey() : state_(std::make_unique<RegistryKeyState>()) {}
RegistryKey::~RegistryKey() { state_->Close(); }

bool RegistryKey::Open(const std::string& path) {
  state_->Close();
  const std::string relative = !path.empty() && path[0] == '\\' ? path.substr(1) : path;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, relative.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  state_->key = key;
  return true;
}

std::optional<RegistryValue> RegistryKey::Value(const std::string& name) const {
  if (state_->key == nullptr) return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(state_->key, name.c_str(), nullptr, &type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  RegistryValue value;
  value.size = size;
  std::vector<BYTE> data(size);
  if (size > 0 && RegQueryValueExA(state_->key, name.c_str(), nullptr, &type, data.data(), &size) !=
                      ERROR_SUCCESS) {
    return value;  // data that cannot be read counts as no text
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    value.kind = RegistryValue::Kind::Text;
    data.resize(size);
    const auto zero = std::find(data.begin(), data.end(), BYTE{0});
    value.text.assign(data.begin(), zero);
  }
  return value;
}

}  // namespace platform
