#include "app/ProductSettings.h"

#include <stdexcept>

#include "support/CommonTypes.h"

namespace {

const char kProductKey[] = "\\SOFTWARE\\Corvanta\\Quarvel\\1";
const char kEvalAppKey[] = "EvalApp";
const char kCurveFitDir[] = "CurveFitDir";

// A string value's text; empty when it has no size. Any other type raises.
std::string ReadString(const Platform::RegistryKey& key, const std::string& name) {
  std::uint32_t type = Platform::kRegNone;
  std::vector<std::uint8_t> data;
  if (!key.QueryValue(name, type, data) || data.empty()) return {};
  if (type != Platform::kRegSz && type != Platform::kRegExpandSz) {
    throw ERegistryException("Invalid data type for '" + name + "'");
  }
  std::string text(data.begin(), data.end());
  return text.substr(0, text.find('\0'));
}

}  // namespace

std::unique_ptr<Platform::RegistryKey> OpenProductKey(std::string& keyPath) {
  keyPath = kProductKey;
  auto reg = std::make_unique<Platform::RegistryKey>();
  if (!reg->Open(keyPath)) return nullptr;
  return reg;
}

std::string ReadLibraryFolder(const std::string& defaultFolder) {
  std::string result = defaultFolder;
  std::string keyPath;
  const auto reg = OpenProductKey(keyPath);
  if (!reg) return result;
  keyPath += std::string("\\") + kEvalAppKey;
  if (reg->Open(keyPath)) {
    try {
      result = ReadString(*reg, kCurveFitDir) + Platform::kPathDelimiter;
    } catch (const ERegistryException&) {
      result = defaultFolder;
    }
  }
  return result;
}
