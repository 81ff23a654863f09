// The machine settings on Windows: HKEY_LOCAL_MACHINE, read only.
#include "platform/win32/Win32.h"  // <windows.h> before the other system headers

#include <algorithm>
#include <vector>

#include "platform/Platform.h"

namespace platform {

// Holds at most one open key, null for none. Close resets it, so Open and the destructor may both
// call it in any state.
struct RegistryKeyState {
  HKEY key = nullptr;
  void Close() {
    if (key != nullptr) RegCloseKey(key);
    key = nullptr;
  }
};

RegistryKey::RegistryKey() : state_(std::make_unique<RegistryKeyState>()) {}
RegistryKey::~RegistryKey() { state_->Close(); }

Expected<void> RegistryKey::Open(const std::string& path) {
  // Closed before anything can fail, so after an error no key is open and Value answers
  // ERROR_INVALID_HANDLE.
  state_->Close();
  const std::string relative = !path.empty() && path[0] == '\\' ? path.substr(1) : path;
  const auto wide = Widen(relative);
  if (!wide) return wide.error();
  HKEY key = nullptr;
  const LSTATUS result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide->c_str(), 0, KEY_READ, &key);
  // Registry calls return their error code directly instead of setting the last error, so it is
  // passed on explicitly.
  if (result != ERROR_SUCCESS) return Win32Error(static_cast<DWORD>(result));
  state_->key = key;
  return {};
}

Expected<RegistryValue> RegistryKey::Value(const std::string& name) const {
  if (state_->key == nullptr) return Win32Error(ERROR_INVALID_HANDLE);
  const auto wide = Widen(name);
  if (!wide) return wide.error();
  const std::wstring& wideName = *wide;
  DWORD type = 0;
  DWORD size = 0;
  const LSTATUS queried =
      RegQueryValueExW(state_->key, wideName.c_str(), nullptr, &type, nullptr, &size);
  if (queried != ERROR_SUCCESS) return Win32Error(static_cast<DWORD>(queried));
  RegistryValue value;
  // The size in bytes from the first query is reported for every type, even when the data is not
  // text or cannot be read.
  value.size = size;
  std::vector<BYTE> data(size);
  if (size > 0 && RegQueryValueExW(state_->key, wideName.c_str(), nullptr, &type, data.data(),
                                   &size) != ERROR_SUCCESS) {
    return value;  // data that cannot be read counts as no text
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    value.kind = RegistryValue::Kind::Text;
    // Bytes become UTF-16 units, so 10 bytes give 5 and an odd last byte is dropped.
    std::wstring text(size / sizeof(wchar_t), L'\0');
    std::copy_n(data.data(), text.size() * sizeof(wchar_t), reinterpret_cast<BYTE*>(text.data()));
    // A stored string need not end in a zero: find then gives npos and all of it is kept;
    // otherwise it ends at the first zero.
    value.text = Narrow(text.substr(0, text.find(L'\0')));
  }
  return value;
}

}  // namespace platform
